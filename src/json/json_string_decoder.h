// Decoding of one JSON string literal into a heap text, used by the parser for values and
// member names. Not part of the module's interface.
//
// No state, no locks: safe from any thread.
#ifndef CRATEWAY_JSON_JSON_STRING_DECODER_H
#define CRATEWAY_JSON_JSON_STRING_DECODER_H

namespace crateway {

// Decodes the string whose opening quote precedes `text`. On success stores the decoded,
// zero-terminated text in *decoded (owned by the caller, release with std::free) and returns
// the position after the closing quote, or the position of the terminating zero byte when the
// text ends inside the string. Returns null when memory runs out.
const char* json_decode_string(const char* text, char** decoded);

}  // namespace crateway

#endif  // CRATEWAY_JSON_JSON_STRING_DECODER_H
