// Node allocation shared by the tree functions and the parser inside the JSON module. Not part
// of the module's interface: callers outside src/json use json.h only.
//
// No state, no locks: safe from any thread.
#ifndef CRATEWAY_JSON_JSON_NODE_H
#define CRATEWAY_JSON_JSON_NODE_H

#include <cstdlib>

#include "json/json.h"

namespace crateway {

// A new node of the given kind with every other field zero, owned by the caller (release with
// json_free); null on memory exhaustion. Inline because the parser makes one per value; plain
// stores after malloc cost less than calloc's clearing of the block.
inline JsonValue* json_new_node(JsonKind kind) {
  auto* node = static_cast<JsonValue*>(std::malloc(sizeof(JsonValue)));
  if (node != nullptr) {
    node->next = nullptr;
    node->prev = nullptr;
    node->child = nullptr;
    node->key = nullptr;
    node->value.integer = 0;
    node->kind = kind;
  }
  return node;
}

}  // namespace crateway

#endif  // CRATEWAY_JSON_JSON_NODE_H
