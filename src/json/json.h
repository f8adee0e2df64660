// The library's JSON module: a tree of heap nodes linked to their siblings and first child, a
// recursive-descent parser and a compact writer. Service answers, the stored account, playlist
// copies and track metadata all pass through it.
//
// Procedural by design: free functions over node pointers. Ownership is stated per function.
// Thread safety: none of its own; a tree belongs to one thread at a time. The functions keep no
// global state, so separate trees may be used from any threads at once.
#ifndef CRATEWAY_JSON_JSON_H
#define CRATEWAY_JSON_JSON_H

#include <cstdint>
#include <memory>

namespace crateway {

enum JsonKind : int32_t {
  kJsonNull = 0,
  kJsonBoolean = 1,
  kJsonInteger = 2,
  kJsonDouble = 3,
  kJsonString = 4,
  kJsonArray = 5,
  kJsonObject = 6,
};

struct JsonValue {
  JsonValue* next;   // next sibling, or null
  JsonValue* prev;   // previous sibling, or null for the first
  JsonValue* child;  // first element or member, or null
  char* key;         // owned member name when the node is a member of an object
  union {
    int32_t boolean;  // 0 or 1
    int64_t integer;
    double number;
    char* string;  // owned, zero-terminated UTF-8
  } value;
  JsonKind kind;
};

// Nesting deeper than this is refused as malformed, so hostile input cannot exhaust the stack.
constexpr int kJsonMaxDepth = 1000;

// Parses one value from a zero-terminated text; text after the first complete value is ignored.
// Returns the root, owned by the caller (release with json_free), or null when text is null,
// malformed, nested deeper than kJsonMaxDepth, or memory runs out.
JsonValue* json_parse(const char* text);

// Returns the compact text of the tree, owned by the caller (release with std::free), or null on
// memory exhaustion or a node of unknown kind.
char* json_print(const JsonValue* node);

// Returns text as a quoted JSON string, with exactly the quoting json_print gives a string
// node, for callers that build a JSON text around their own values. Owned by the caller
// (release with std::free); null on memory exhaustion. A null text gives the text null.
char* json_print_string(const char* text);

// Releases node, its subtree and texts, then each following sibling. Pass a root or a node
// already taken out of its list. Null is ignored.
void json_free(JsonValue* node);

// New empty array or object, owned by the caller; null on memory exhaustion.
JsonValue* json_new_array();
JsonValue* json_new_object();

// Appends item to the element list; the array takes ownership. item must not be in a list
// already. A null item is ignored; with a null array the item is released.
void json_append(JsonValue* array, JsonValue* item);

// Sets item's key to a copy of key (releasing any key it had) and appends it to the member
// list; the object takes ownership. item must not be in a list already. A null item is
// ignored; with a null object, or when the key cannot be copied, the item is released.
void json_add(JsonValue* object, const char* key, JsonValue* item);

// Takes the first member whose key matches out of the list and releases it; nothing happens
// when no member matches.
void json_remove(JsonValue* object, const char* key);

// Number of nodes in the child list of an array or object (0 for null or a scalar).
int json_count(const JsonValue* node);

// Lookups match keys without regard to ASCII case; the first member with the key decides. The
// typed lookups give null when that member has another kind. Results point into the tree.
JsonValue* json_get(const JsonValue* object, const char* key);
JsonValue* json_get_string(const JsonValue* object, const char* key);
JsonValue* json_get_int(const JsonValue* object, const char* key);
JsonValue* json_get_array(const JsonValue* object, const char* key);

// RAII owner for a parsed tree, for C++ callers.
struct JsonDeleter {
  void operator()(JsonValue* node) const { json_free(node); }
};
using JsonPtr = std::unique_ptr<JsonValue, JsonDeleter>;

// RAII owner for a printed text.
struct JsonTextDeleter {
  void operator()(char* text) const;
};
using JsonText = std::unique_ptr<char, JsonTextDeleter>;

}  // namespace crateway

#endif  // CRATEWAY_JSON_JSON_H
