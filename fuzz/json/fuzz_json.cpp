// libFuzzer target for the JSON module. Each input (up to its first zero byte) is parsed; a
// tree that parses is printed, the text parsed again, and the two trees compared: the shape,
// the kinds, every key and string, and every integer must be the same. Doubles may differ, as
// printing keeps six decimals and a printed whole number such as 2.000000 or 1.000000e+09
// reads back as an integer; so the text must instead settle after one more cycle (printing
// the reparsed tree and parsing and printing that gives the same text). Any violation aborts.
//
// Single-threaded, driven by libFuzzer; the sanitizers of the fuzz build catch memory errors,
// leaks and undefined behaviour on the way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/json.h"

namespace {

using crateway::JsonKind;
using crateway::JsonPtr;
using crateway::JsonText;
using crateway::JsonValue;

[[noreturn]] void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "fuzz_json: %s\n%s\n", what, detail != nullptr ? detail : "");
  std::abort();
}

bool is_number(JsonKind kind) {
  return kind == crateway::kJsonInteger || kind == crateway::kJsonDouble;
}

bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return std::strcmp(a, b) == 0;
}

// Whether `again` (parsed from the print of `first`) holds what `first` holds.
bool same_tree(const JsonValue* first, const JsonValue* again) {
  if (!same_text(first->key, again->key)) {
    return false;
  }
  switch (first->kind) {
    case crateway::kJsonNull:
      return again->kind == crateway::kJsonNull;
    case crateway::kJsonBoolean:
      return again->kind == crateway::kJsonBoolean && first->value.boolean == again->value.boolean;
    case crateway::kJsonInteger:
      return again->kind == crateway::kJsonInteger && first->value.integer == again->value.integer;
    case crateway::kJsonDouble:
      return is_number(again->kind);
    case crateway::kJsonString:
      return again->kind == crateway::kJsonString &&
             same_text(first->value.string, again->value.string);
    case crateway::kJsonArray:
    case crateway::kJsonObject:
      break;
  }
  if (again->kind != first->kind) {
    return false;
  }
  const JsonValue* a = first->child;
  const JsonValue* b = again->child;
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    if (!same_tree(a, b)) {
      return false;
    }
  }
  return a == nullptr && b == nullptr;
}

JsonText print_or_fail(const JsonValue* tree, const char* source) {
  JsonText text(crateway::json_print(tree));
  if (text == nullptr) {
    fail("a parsed tree does not print", source);
  }
  return text;
}

JsonPtr parse_or_fail(const char* text) {
  JsonPtr tree(crateway::json_parse(text));
  if (tree == nullptr) {
    fail("printed text does not parse", text);
  }
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  JsonPtr first(crateway::json_parse(input.c_str()));
  if (first == nullptr) {
    return 0;
  }
  const JsonText first_text = print_or_fail(first.get(), input.c_str());
  const JsonPtr again = parse_or_fail(first_text.get());
  if (!same_tree(first.get(), again.get())) {
    fail("reparsed tree differs", first_text.get());
  }
  const JsonText second_text = print_or_fail(again.get(), first_text.get());
  const JsonPtr settled = parse_or_fail(second_text.get());
  const JsonText third_text = print_or_fail(settled.get(), second_text.get());
  if (std::strcmp(second_text.get(), third_text.get()) != 0) {
    fail("printed text does not settle", second_text.get());
  }
  return 0;
}
