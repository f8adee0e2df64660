// Recursive-descent JSON parser: turns a zero-terminated text into a tree of JsonValue nodes.
// Every node is linked into the tree as soon as it exists, so a failure anywhere releases the
// partial tree through the root's owner.
//
// Called from any thread (request callbacks, the worker thread, library start-up); no state
// between calls, no locks.
//
// Nesting is limited to kJsonMaxDepth containers: answers come from the network, and unbounded
// recursion on a text of opening brackets would overflow the stack of the host.
#include "json/json.h"
#include "json/json_node.h"
#include "json/json_number_reader.h"
#include "json/json_string_decoder.h"

namespace crateway {
namespace {

bool is_whitespace(char c) {
  return static_cast<unsigned char>(c - 1) < 32;
}

// Whitespace is any byte from 1 to 32; the zero byte ends the text. Unrolled by hand for the
// indentation of pretty-printed files: each byte is looked at only after the one before it
// proved not to be the end.
const char* skip_whitespace(const char* p) {
  for (;; p += 4) {
    if (!is_whitespace(p[0])) {
      return p;
    }
    if (!is_whitespace(p[1])) {
      return p + 1;
    }
    if (!is_whitespace(p[2])) {
      return p + 2;
    }
    if (!is_whitespace(p[3])) {
      return p + 3;
    }
  }
}

// The literal at p, compared byte for byte; the byte after it is not examined.
bool starts_with(const char* p, const char* literal) {
  for (; *literal != 0; ++p, ++literal) {
    if (*p != *literal) {
      return false;
    }
  }
  return true;
}

// Appends a new null node after `last` (or as the first child) and returns it.
JsonValue* append_new_node(JsonValue* parent, JsonValue* last) {
  JsonValue* node = json_new_node(kJsonNull);
  if (node == nullptr) {
    return nullptr;
  }
  if (last == nullptr) {
    parent->child = node;
  } else {
    last->next = node;
    node->prev = last;
  }
  return node;
}

const char* parse_value(const char* p, JsonValue* node, int depth);

const char* parse_string(const char* p, JsonValue* node) {
  char* text = nullptr;
  p = json_decode_string(p + 1, &text);
  if (p == nullptr) {
    return nullptr;
  }
  node->value.string = text;
  node->kind = kJsonString;
  return p;
}

const char* parse_array(const char* p, JsonValue* node, int depth) {
  node->kind = kJsonArray;
  p = skip_whitespace(p + 1);
  if (*p == ']') {
    return p + 1;
  }
  JsonValue* last = nullptr;
  for (;;) {
    last = append_new_node(node, last);
    if (last == nullptr) {
      return nullptr;
    }
    p = parse_value(p, last, depth);
    if (p == nullptr) {
      return nullptr;
    }
    p = skip_whitespace(p);
    if (*p == ']') {
      return p + 1;
    }
    if (*p != ',') {
      return nullptr;
    }
    p = skip_whitespace(p + 1);
  }
}

const char* parse_object(const char* p, JsonValue* node, int depth) {
  node->kind = kJsonObject;
  p = skip_whitespace(p + 1);
  if (*p == '}') {
    return p + 1;
  }
  JsonValue* last = nullptr;
  for (;;) {
    if (*p != '"') {
      return nullptr;
    }
    last = append_new_node(node, last);
    if (last == nullptr) {
      return nullptr;
    }
    p = json_decode_string(p + 1, &last->key);
    if (p == nullptr) {
      return nullptr;
    }
    p = skip_whitespace(p);
    if (*p != ':') {
      return nullptr;
    }
    p = parse_value(skip_whitespace(p + 1), last, depth);
    if (p == nullptr) {
      return nullptr;
    }
    p = skip_whitespace(p);
    if (*p == '}') {
      return p + 1;
    }
    if (*p != ',') {
      return nullptr;
    }
    p = skip_whitespace(p + 1);
  }
}

// `depth` counts the containers that enclose node.
const char* parse_value(const char* p, JsonValue* node, int depth) {
  switch (*p) {
    case '"':
      return parse_string(p, node);
    case '[':
      return depth < kJsonMaxDepth ? parse_array(p, node, depth + 1) : nullptr;
    case '{':
      return depth < kJsonMaxDepth ? parse_object(p, node, depth + 1) : nullptr;
    case 'n':
      return starts_with(p, "null") ? p + 4 : nullptr;
    case 'f':
      if (!starts_with(p, "false")) {
        return nullptr;
      }
      node->kind = kJsonBoolean;
      node->value.boolean = 0;
      return p + 5;
    case 't':
      if (!starts_with(p, "true")) {
        return nullptr;
      }
      node->kind = kJsonBoolean;
      node->value.boolean = 1;
      return p + 4;
    default:
      if (*p == '-' || (*p >= '0' && *p <= '9')) {
        return json_read_number(p, node);
      }
      return nullptr;
  }
}

}  // namespace

JsonValue* json_parse(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  JsonPtr root(json_new_node(kJsonNull));
  if (root == nullptr) {
    return nullptr;
  }
  if (parse_value(skip_whitespace(text), root.get(), 0) == nullptr) {
    return nullptr;
  }
  return root.release();
}

}  // namespace crateway
