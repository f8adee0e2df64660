// Node life cycle and member lookups of the JSON module: creation, release, appending, removal
// and the case-insensitive key lookups that the catalogue, account and library code read
// answers with.
//
// Called from any thread on trees that the calling thread owns; no locks, no global state.
// Nodes and texts live on the C heap (malloc/free) because printed texts and trees cross into
// procedural callers that release them explicitly.
#include <cstdlib>
#include <cstring>

#include "json/json.h"
#include "json/json_node.h"

namespace crateway {
namespace {

unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Keys are compared byte for byte with ASCII letters folded, so "Count" answers a lookup of
// "count"; other bytes (UTF-8 included) must be equal.
bool keys_match(const char* member_key, const char* wanted) {
  const auto* a = reinterpret_cast<const unsigned char*>(member_key);
  const auto* b = reinterpret_cast<const unsigned char*>(wanted);
  while (*a != 0 && ascii_lower(*a) == ascii_lower(*b)) {
    ++a;
    ++b;
  }
  return *a == *b;
}

JsonValue* first_member(const JsonValue* object, const char* key) {
  if (object == nullptr || key == nullptr) {
    return nullptr;
  }
  for (JsonValue* member = object->child; member != nullptr; member = member->next) {
    if (member->key != nullptr && keys_match(member->key, key)) {
      return member;
    }
  }
  return nullptr;
}

JsonValue* last_in_list(JsonValue* node) {
  while (node->next != nullptr) {
    node = node->next;
  }
  return node;
}

void append_child(JsonValue* parent, JsonValue* item) {
  if (parent->child == nullptr) {
    parent->child = item;
    return;
  }
  JsonValue* last = last_in_list(parent->child);
  last->next = item;
  item->prev = last;
}

}  // namespace

JsonValue* json_new_array() {
  return json_new_node(kJsonArray);
}

JsonValue* json_new_object() {
  return json_new_node(kJsonObject);
}

// Releases in document order (a node, its subtree, then its siblings), which keeps the
// allocator's free lists in the order the next parse allocates in. No recursion, so a deep
// tree cannot exhaust the stack: when a node has children, its next sibling is kept for later
// on a stack threaded through the prev fields of the waiting siblings.
void json_free(JsonValue* node) {
  JsonValue* waiting = nullptr;  // siblings to resume with once a child list is done
  while (node != nullptr) {
    JsonValue* child = node->child;
    JsonValue* next = node->next;
    if (node->kind == kJsonString) {
      std::free(node->value.string);
    }
    std::free(node->key);
    std::free(node);
    if (child != nullptr) {
      if (next != nullptr) {
        next->prev = waiting;
        waiting = next;
      }
      node = child;
    } else if (next != nullptr) {
      node = next;
    } else {
      node = waiting;
      if (waiting != nullptr) {
        waiting = waiting->prev;
      }
    }
  }
}

void json_append(JsonValue* array, JsonValue* item) {
  if (item == nullptr || item == array) {
    return;
  }
  if (array == nullptr) {
    json_free(item);  // ownership was handed over; with nowhere to keep it, release it
    return;
  }
  append_child(array, item);
}

void json_add(JsonValue* object, const char* key, JsonValue* item) {
  if (item == nullptr || item == object) {
    return;
  }
  if (object == nullptr) {
    json_free(item);
    return;
  }
  char* key_copy = nullptr;
  if (key != nullptr) {
    const size_t size = std::strlen(key) + 1;
    key_copy = static_cast<char*>(std::malloc(size));
    if (key_copy == nullptr) {
      json_free(item);  // a member without its name would be unreachable; drop it whole
      return;
    }
    std::memcpy(key_copy, key, size);
  }
  std::free(item->key);
  item->key = key_copy;
  append_child(object, item);
}

void json_remove(JsonValue* object, const char* key) {
  JsonValue* member = first_member(object, key);
  if (member == nullptr) {
    return;
  }
  if (member->prev != nullptr) {
    member->prev->next = member->next;
  } else {
    object->child = member->next;
  }
  if (member->next != nullptr) {
    member->next->prev = member->prev;
  }
  member->next = nullptr;  // json_free would otherwise release the siblings too
  member->prev = nullptr;
  json_free(member);
}

int json_count(const JsonValue* node) {
  if (node == nullptr) {
    return 0;
  }
  int count = 0;
  for (const JsonValue* item = node->child; item != nullptr; item = item->next) {
    ++count;
  }
  return count;
}

JsonValue* json_get(const JsonValue* object, const char* key) {
  return first_member(object, key);
}

JsonValue* json_get_string(const JsonValue* object, const char* key) {
  JsonValue* member = first_member(object, key);
  return (member != nullptr && member->kind == kJsonString && member->value.string != nullptr)
             ? member
             : nullptr;
}

JsonValue* json_get_int(const JsonValue* object, const char* key) {
  JsonValue* member = first_member(object, key);
  return (member != nullptr && member->kind == kJsonInteger) ? member : nullptr;
}

JsonValue* json_get_array(const JsonValue* object, const char* key) {
  JsonValue* member = first_member(object, key);
  return (member != nullptr && member->kind == kJsonArray) ? member : nullptr;
}

}  // namespace crateway
