// Reading of one JSON number into a node, used by the parser. Not part of the module's
// interface.
//
// No state, no locks: safe from any thread.
#ifndef CRATEWAY_JSON_JSON_NUMBER_READER_H
#define CRATEWAY_JSON_JSON_NUMBER_READER_H

#include "json/json.h"

namespace crateway {

// Reads the number starting at `text` ('-' or a digit) into node as an integer (kind 2) or a
// double (kind 3) and returns the position after the bytes it consumed. Never fails.
const char* json_read_number(const char* text, JsonValue* node);

}  // namespace crateway

#endif  // CRATEWAY_JSON_JSON_NUMBER_READER_H
