// Tree operations: case-insensitive lookups where the first member decides, typed lookups,
// adding, appending, removing and counting, and null arguments.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"

namespace crateway {
namespace {

std::vector<std::string> keys_of(const JsonValue* object) {
  std::vector<std::string> keys;
  const JsonValue* previous = nullptr;
  for (const JsonValue* member = object->child; member != nullptr; member = member->next) {
    EXPECT_EQ(member->prev, previous);
    keys.emplace_back(member->key != nullptr ? member->key : "<none>");
    previous = member;
  }
  return keys;
}

// Keys are compared byte by byte with only A to Z folded. The capital T therefore matches, while
// the two accented letters differ in their second UTF-8 byte, 0x89 against 0xA9, and do not. The
// last two lookups show that a prefix of a key, or a key plus more, is no match.
TEST(JsonTree, LookupsIgnoreAsciiCaseOnly) {
  JsonPtr root(json_parse("{\"Id\":5,\"\xC3\x89t\xC3\xA9\":1,\"a_B\":2}"));
  ASSERT_NE(root, nullptr);
  ASSERT_NE(json_get_int(root.get(), "id"), nullptr);
  EXPECT_EQ(json_get_int(root.get(), "ID")->value.integer, 5);
  EXPECT_NE(json_get(root.get(), "A_b"), nullptr);
  EXPECT_NE(json_get(root.get(), "\xC3\x89T\xC3\xA9"), nullptr);
  EXPECT_EQ(json_get(root.get(), "\xC3\xA9t\xC3\xA9"), nullptr);  // no folding beyond ASCII
  EXPECT_EQ(json_get(root.get(), "i"), nullptr);
  EXPECT_EQ(json_get(root.get(), "idx"), nullptr);
}

// The typed lookup goes by the node's kind and does not convert. The untyped one still finds the
// member, which shows that the kind and not the key caused the null.
TEST(JsonTree, IntegerLookupRefusesAStringThatLooksLikeANumber) {
  JsonPtr root(json_parse(R"({"Id":"5"})"));
  EXPECT_EQ(json_get_int(root.get(), "id"), nullptr);
  JsonValue* member = json_get(root.get(), "id");
  ASSERT_NE(member, nullptr);
  EXPECT_STREQ(member->value.string, "5");
}

// V also matches v, so the object holds three candidates: a string, 7 and an array. Only the
// string is considered, so the integer and array lookups return null instead of moving on to a
// later member that would fit.
TEST(JsonTree, TypedLookupsLookOnlyAtTheFirstMemberWithTheKey) {
  JsonPtr root(json_parse(R"({"v":"text","V":7,"v":[1],"n":3,"a":[],"s":""})"));
  ASSERT_NE(root, nullptr);
  EXPECT_NE(json_get_string(root.get(), "v"), nullptr);
  EXPECT_EQ(json_get_int(root.get(), "v"), nullptr);
  EXPECT_EQ(json_get_array(root.get(), "v"), nullptr);
  EXPECT_NE(json_get_int(root.get(), "n"), nullptr);
  EXPECT_EQ(json_get_string(root.get(), "n"), nullptr);
  EXPECT_NE(json_get_array(root.get(), "a"), nullptr);
  EXPECT_EQ(json_get_int(root.get(), "missing"), nullptr);
  ASSERT_NE(json_get_string(root.get(), "s"), nullptr);  // an empty text is still a text
}

// Changing the kind of a parsed null gives a string node that has no text, which the parser would
// not produce. Appending to an object instead of adding gives a member with a null key; it still
// counts, hence 2.
TEST(JsonTree, StringLookupNeedsATextAndMembersWithoutKeyNeverMatch) {
  JsonPtr root(json_new_object());
  JsonValue* textless = json_parse("null");
  textless->kind = kJsonString;
  json_add(root.get(), "s", textless);
  json_append(root.get(), json_parse("1"));
  EXPECT_EQ(json_get_string(root.get(), "s"), nullptr);
  EXPECT_EQ(json_get(root.get(), ""), nullptr);
  EXPECT_EQ(json_count(root.get()), 2);
}

// Detaching the member from holder also settles ownership: otherwise both trees would release the
// same node. It was the only member, so it has no neighbours to relink.
TEST(JsonTree, AddReplacesTheItemsKeyAndAppendsInOrder) {
  JsonPtr holder(json_parse(R"({"old":2})"));
  JsonValue* keyed = holder->child;
  holder->child = nullptr;  // take the member out of its list, keeping its key "old"
  JsonPtr root(json_new_object());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, kJsonObject);
  json_add(root.get(), "first", json_parse("1"));
  json_add(root.get(), "second", keyed);
  EXPECT_EQ(keys_of(root.get()), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(json_get(root.get(), "old"), nullptr);
  EXPECT_EQ(json_get_int(root.get(), "second")->value.integer, 2);
}

// The removals cover each position in turn: b takes out B, the earlier match in the middle, then A
// the head, c the tail with its subtree, and the last b the only member left. After the head goes,
// keys_of requires the new first member to have a null prev.
TEST(JsonTree, RemoveTakesOutOnlyTheFirstMatchAndRelinks) {
  JsonPtr root(json_parse(R"({"a":1,"B":2,"b":3,"c":{"d":[4]}})"));
  json_remove(root.get(), "b");
  EXPECT_EQ(keys_of(root.get()), (std::vector<std::string>{"a", "b", "c"}));
  json_remove(root.get(), "A");
  EXPECT_EQ(keys_of(root.get()), (std::vector<std::string>{"b", "c"}));
  json_remove(root.get(), "c");
  EXPECT_EQ(keys_of(root.get()), (std::vector<std::string>{"b"}));
  json_remove(root.get(), "absent");
  EXPECT_EQ(json_count(root.get()), 1);
  json_remove(root.get(), "b");
  EXPECT_EQ(root->child, nullptr);
}

// Appending null leaves the array empty instead of adding a placeholder. The third element's prev
// is checked against the second, since the printed text would not reveal a wrong back link.
TEST(JsonTree, AppendBuildsTheElementListWithBackLinks) {
  JsonPtr array(json_new_array());
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->kind, kJsonArray);
  json_append(array.get(), nullptr);
  EXPECT_EQ(json_count(array.get()), 0);
  for (const char* text : {"1", "\"two\"", "[3]"}) {
    json_append(array.get(), json_parse(text));
  }
  EXPECT_EQ(json_count(array.get()), 3);
  EXPECT_EQ(array->child->next->next->prev, array->child->next);
  JsonText printed(json_print(array.get()));
  EXPECT_STREQ(printed.get(), R"([1,"two",[3]])");
}

TEST(JsonTree, NullArgumentsAreHarmless) {
  JsonPtr object(json_parse(R"({"a":1})"));
  EXPECT_EQ(json_get(nullptr, "a"), nullptr);
  EXPECT_EQ(json_get(object.get(), nullptr), nullptr);
  EXPECT_EQ(json_get_int(nullptr, "a"), nullptr);
  EXPECT_EQ(json_count(nullptr), 0);
  // A scalar has no children, so counting it gives 0, the same as for null.
  EXPECT_EQ(json_count(json_get(object.get(), "a")), 0);
  json_remove(nullptr, "a");
  json_remove(object.get(), nullptr);
  json_add(object.get(), "n", nullptr);
  json_free(nullptr);
  // A container that is missing still takes the item, so it is released rather than leaked.
  json_append(nullptr, json_parse("[1,2]"));
  json_add(nullptr, "k", json_parse("{}"));
  // A null key does not turn the item away, unlike a null item: the count goes from 1 to 2 here,
  // while the null added under n contributed nothing.
  json_add(object.get(), nullptr, json_parse("2"));
  EXPECT_EQ(json_count(object.get()), 2);
}

// Building through json_append gets past the parser's nesting limit and makes 200000 levels below
// the root. A release that called itself once per level could overflow the stack. Each append goes
// to the still empty innermost array, so no list has to be walked while building.
TEST(JsonTree, FreeReleasesAVeryDeepBuiltTreeWithoutRecursion) {
  JsonValue* root = json_new_array();
  JsonValue* innermost = root;
  for (int i = 0; i < 200000; ++i) {
    JsonValue* next = json_new_array();
    json_append(innermost, next);
    innermost = next;
  }
  json_free(root);
}

}  // namespace
}  // namespace crateway
