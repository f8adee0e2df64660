/*
 * Converts text between UTF-8 and UTF-16 and expects null or malformed input to give an empty
 * string.
 */
#include <gtest/gtest.h>

#include "os/files.h"

namespace crateway::os {
namespace {

TEST(TextConversion, RoundTripsEveryPlane) {
  // One, two, three and four bytes in UTF-8; the last character takes a surrogate pair in UTF-16.
  const char* text = "Deck \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa7";  // é € 🎧
  const std::u16string wide = to_utf16(text);
  EXPECT_EQ(wide, u"Deck \u00e9 \u20ac \U0001F3A7");
  EXPECT_EQ(to_utf8(wide.c_str()), text);
}

TEST(TextConversion, NullAndInvalidInputGiveEmptyText) {
  EXPECT_TRUE(to_utf16(nullptr).empty());
  EXPECT_TRUE(to_utf8(nullptr).empty());
  EXPECT_TRUE(to_utf16("bad \xc3").empty());
  EXPECT_TRUE(to_utf16("overlong \xc0\xaf").empty());
  EXPECT_TRUE(to_utf16("surrogate \xed\xa0\x80").empty());
}

}  // namespace
}  // namespace crateway::os
