// Parser structure: literals, arrays and objects, whitespace, what fails, text after the value,
// and the nesting limit that keeps hostile input from exhausting the stack.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"

namespace crateway {
namespace {

// The parameter is the text itself, so each malformed input runs and is reported as a test of its
// own.
class JsonParserRejectsTest : public testing::TestWithParam<std::string> {};

TEST_P(JsonParserRejectsTest, ReturnsNull) {
  EXPECT_EQ(json_parse(GetParam().c_str()), nullptr);
}

// Several of these fail only because of where they stand: nullx alone is accepted with its x
// ignored, but in [nullx] the x takes the place of a comma or bracket. A leading .5 is refused
// although -.5 is read as a number. Byte 0x7F is above 32, so it is not skipped as whitespace, and
// no value starts with it.
INSTANTIATE_TEST_SUITE_P(Malformed, JsonParserRejectsTest,
                         testing::Values("", "   ", "nul", "tru", "fals", "NULL", "True", ".5",
                                         "+1", "'a'", "[", "[1,]", "[,1]", "[1 2]", "[1;2]",
                                         "[nullx]", "{", "{\"a\" 1}", "{\"a\"}", "{\"a\":}",
                                         "{\"a\":1,}", "{\"a\":1 \"b\":2}", "{a:1}", "{1:2}",
                                         "{\"a\":1]", "[1}", "[\"a\":1]", "\x7F[]"));

TEST(JsonParser, NullTextGivesNull) {
  EXPECT_EQ(json_parse(nullptr), nullptr);
}

// The boolean field is compared for null as well, so a null node must read 0 there, just as false
// does.
TEST(JsonParser, LiteralsGiveTheirKindsWithoutLookingAtTheNextByte) {
  const struct {
    const char* text;
    JsonKind kind;
    int boolean;
  } cases[] = {{"null", kJsonNull, 0},
               {"nullx", kJsonNull, 0},
               {"true", kJsonBoolean, 1},
               {"truex", kJsonBoolean, 1},
               {"false", kJsonBoolean, 0}};
  for (const auto& c : cases) {
    JsonPtr root(json_parse(c.text));
    ASSERT_NE(root, nullptr) << c.text;
    EXPECT_EQ(root->kind, c.kind) << c.text;
    EXPECT_EQ(root->value.boolean, c.boolean) << c.text;
  }
}

// An empty container is told from a filled one by its null child alone, and whitespace between the
// brackets must not create an element.
TEST(JsonParser, EmptyContainersGiveEmptyNodes) {
  const struct {
    const char* text;
    JsonKind kind;
  } cases[] = {
      {"[]", kJsonArray}, {" [ \n ] ", kJsonArray}, {"{}", kJsonObject}, {"{\t}", kJsonObject}};
  for (const auto& c : cases) {
    JsonPtr root(json_parse(c.text));
    ASSERT_NE(root, nullptr) << c.text;
    EXPECT_EQ(root->kind, c.kind) << c.text;
    EXPECT_EQ(root->child, nullptr) << c.text;
  }
}

// Parsing ends with the first complete value, so {}{ gives the empty object and the open brace is
// never an error. Inside a container the same kind of leftover does fail, as [1 2] does.
TEST(JsonParser, TextAfterACompleteValueIsIgnored) {
  for (const char* text : {"{\"a\":1} trailing", "[1]]", "1 2", "\"a\"\"b\"", "{}{"}) {
    JsonPtr root(json_parse(text));
    EXPECT_NE(root, nullptr) << text;
  }
}

// The bytes include both ends of the range, 0x01 and 0x20; zero cannot take part because it ends
// the text. The space after \x10 also keeps the following 1 from being read as part of the hex
// escape.
TEST(JsonParser, WhitespaceIsAnyByteFromOneTo32) {
  JsonPtr root(json_parse("\x01{\x1f\"a\"\x02:\x03[\x10 1\x20,\x04 2 ]\x1e}"));
  ASSERT_NE(root, nullptr);
  JsonValue* array = json_get_array(root.get(), "a");
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(json_count(array), 2);
}

// The walk starts with a null previous, so the first element must have a null prev rather than a
// link to the last one. Elements carry no key, which is what separates them from object members.
TEST(JsonParser, ArrayKeepsItsElementsInOrderWithSiblingLinks) {
  JsonPtr root(json_parse(R"([1, "two", [3], {"four": 4}, null, false])"));
  ASSERT_NE(root, nullptr);
  std::vector<JsonKind> kinds;
  const JsonValue* previous = nullptr;
  for (const JsonValue* item = root->child; item != nullptr; item = item->next) {
    EXPECT_EQ(item->prev, previous);
    EXPECT_EQ(item->key, nullptr);
    kinds.push_back(item->kind);
    previous = item;
  }
  EXPECT_EQ(kinds, (std::vector<JsonKind>{kJsonInteger, kJsonString, kJsonArray, kJsonObject,
                                          kJsonNull, kJsonBoolean}));
}

// The parser keeps both b members rather than merging them, and the lookup returns the earlier
// one, hence 1 and not 3.
TEST(JsonParser, ObjectKeepsMembersInOrderIncludingDuplicates) {
  JsonPtr root(json_parse(R"({"b": 1, "a": 2, "b": 3})"));
  ASSERT_NE(root, nullptr);
  std::vector<std::string> keys;
  for (const JsonValue* member = root->child; member != nullptr; member = member->next) {
    keys.emplace_back(member->key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(json_get_int(root.get(), "b")->value.integer, 1);
}

// A depth of 2 gives [[]]. The depth must not be negative, as the cast to size_t would turn it
// into an enormous length.
std::string nested_arrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

// Each array but the innermost holds exactly one child, so following child visits one node per
// level and the root counts as level one. The innermost array is empty, which ends the loop.
TEST(JsonParser, AcceptsNestingUpToTheLimit) {
  JsonPtr root(json_parse(nested_arrays(kJsonMaxDepth).c_str()));
  ASSERT_NE(root, nullptr);
  int depth = 0;
  for (const JsonValue* node = root.get(); node != nullptr; node = node->child) {
    ++depth;
  }
  EXPECT_EQ(depth, kJsonMaxDepth);
}

// The array text is balanced and differs from the accepted one by a single level, so depth is the
// only reason for it to be refused.
TEST(JsonParser, RefusesNestingBeyondTheLimit) {
  EXPECT_EQ(json_parse(nested_arrays(kJsonMaxDepth + 1).c_str()), nullptr);
  std::string objects;
  for (int i = 0; i <= kJsonMaxDepth; ++i) {
    objects += "{\"a\":";
  }
  EXPECT_EQ(json_parse(objects.c_str()), nullptr);
}

// What matters is that the call returns at all: without a limit, a parser that recursed once per
// bracket could use up the stack long before the text ended.
TEST(JsonParser, HundredThousandOpeningBracketsFailWithoutCrashing) {
  EXPECT_EQ(json_parse(std::string(100000, '[').c_str()), nullptr);
}

// Both texts break late, when finished strings, keys and nested containers already hang from the
// open ones. The first ends inside a second member's array, the second has a trailing comma in its
// second object.
TEST(JsonParser, FailureDeepInsideReleasesThePartialTree) {
  // Run under the address sanitizer, a leak of the half-built tree fails the test run.
  EXPECT_EQ(json_parse(R"({"a":[1,"x",{"b":[true,{"c":"d"}]}],"e":[1,)"), nullptr);
  EXPECT_EQ(json_parse(R"([{"k":"v"},{"k":"v",}])"), nullptr);
}

}  // namespace
}  // namespace crateway
