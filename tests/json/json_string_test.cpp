// String decoding: escapes, \u code points into UTF-8, surrogate pairs and the cases that drop
// bytes, and literals cut short by the end of the text or by the closing quote.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace crateway {
namespace {

struct StringCase {
  std::string text;      // a whole JSON text holding one string
  std::string expected;  // the decoded bytes
};

// Names the case in failure messages.
void PrintTo(const StringCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class JsonStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, DecodesToTheExpectedBytes) {
  JsonPtr root(json_parse(GetParam().text.c_str()));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->kind, kJsonString);
  EXPECT_EQ(std::string(root->value.string), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, JsonStringTest,
    testing::Values(StringCase{R"("plain")", "plain"}, StringCase{R"("")", ""},
                    StringCase{R"("\b\f\n\r\t")", "\b\f\n\r\t"}, StringCase{R"("\"\\\/")", "\"\\/"},
                    StringCase{R"("\q\'")", "q'"},
                    StringCase{"\"caf\xC3\xA9 \xF0\x9F\x8E\xB5\"", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
                    StringCase{"\"\x7F\x01\"", "\x7F\x01"}));

INSTANTIATE_TEST_SUITE_P(CodePoints, JsonStringTest,
                         testing::Values(StringCase{R"("\u00e9")", "\xC3\xA9"},
                                         StringCase{R"("\u00C9")", "\xC3\x89"},
                                         StringCase{R"("\u007F")", "\x7F"},
                                         StringCase{R"("\u07ff")", "\xDF\xBF"},
                                         StringCase{R"("\u0800")", "\xE0\xA0\x80"},
                                         StringCase{R"("\u20AC")", "\xE2\x82\xAC"},
                                         StringCase{R"("\uFFFF")", "\xEF\xBF\xBF"},
                                         StringCase{R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
                                         StringCase{R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"}));

INSTANTIATE_TEST_SUITE_P(
    DroppedCodePoints, JsonStringTest,
    testing::Values(StringCase{R"("a\u0000b")", "ab"},
                    StringCase{R"("a\uDC00b")", "ab"},        // lone low surrogate
                    StringCase{R"("a\uD83Db")", "ab"},        // high surrogate alone
                    StringCase{R"("a\uD83D\nb")", "a\nb"},    // ... followed by another escape
                    StringCase{R"("a\uD83D\u0041b")", "ab"},  // ... by a non-low: both go
                    StringCase{R"("a\uD83D\uZZZZb")", "ab"},
                    StringCase{R"("a\u12G4b")", "ab"}));  // invalid digits count as 0

INSTANTIATE_TEST_SUITE_P(
    CutShort, JsonStringTest,
    testing::Values(StringCase{"\"abc", "abc"}, StringCase{"\"ab\\", "ab"},
                    StringCase{"\"ab\\u12", "ab"}, StringCase{"\"ab\\u12\"", "ab"},
                    StringCase{"\"ab\\uD83D\\uDE0", "ab"}, StringCase{"\"ab\\uD83D\\u\"", "ab"},
                    StringCase{"\"ab\\uD83D\\\"", "ab\""}, StringCase{"\"ab\\\"", "ab\""}));

TEST(JsonString, EscapeCutShortByTheClosingQuoteEndsTheString) {
  JsonPtr root(json_parse(R"(["x\u12", 1])"));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(json_count(root.get()), 2);
  EXPECT_STREQ(root->child->value.string, "x");
  EXPECT_EQ(root->child->next->value.integer, 1);
}

TEST(JsonString, KeysAreDecodedLikeValues) {
  JsonPtr root(json_parse(R"({"caf\u00e9":1,"a\tb":2})"));
  ASSERT_NE(root, nullptr);
  EXPECT_NE(json_get_int(root.get(), "caf\xC3\xA9"), nullptr);
  EXPECT_NE(json_get_int(root.get(), "a\tb"), nullptr);
}

TEST(JsonString, StringCutOffInsideAnArrayFailsTheArray) {
  EXPECT_EQ(json_parse("[\"abc"), nullptr);
  EXPECT_EQ(json_parse("{\"abc"), nullptr);
}

}  // namespace
}  // namespace crateway
