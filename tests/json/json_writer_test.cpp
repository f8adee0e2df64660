// Writer: the compact form, number formats identical to printf, string escapes, large texts,
// and refusal of nodes of unknown kind.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace crateway {
namespace {

// The caller owns the node and must hand it to a container or a JsonPtr. Only the kind changes, so
// the caller also sets the matching value field. The kind is not checked, which lets a test make a
// string without text or a node of unknown kind.
JsonValue* new_scalar(JsonKind kind) {
  // A parsed "null" is the simplest way to get a standalone node through the interface.
  JsonValue* node = json_parse("null");
  node->kind = kind;
  return node;
}

JsonValue* new_integer(int64_t value) {
  JsonValue* node = new_scalar(kJsonInteger);
  node->value.integer = value;
  return node;
}

// Setting the field directly bypasses the parser's digit sum, so the writer gets exactly this
// double, including infinities and NaN, which number text cannot express.
JsonValue* new_double(double value) {
  JsonValue* node = new_scalar(kJsonDouble);
  node->value.number = value;
  return node;
}

JsonValue* new_string(const std::string& text) {
  return json_parse(("\"" + text + "\"").c_str());
}

// The result is copied before text releases the buffer. A failed print becomes the marker <null>,
// so a comparison reports a mismatch instead of reading through a null pointer.
std::string print(const JsonValue* node) {
  JsonText text(json_print(node));
  return text == nullptr ? std::string("<null>") : std::string(text.get());
}

// The bounds themselves use %f because the comparisons are strict: 1e9 prints as
// 1000000000.000000. Zero is below 1e-6 and so takes %e, giving 0.000000e+00. NaN fails both
// comparisons and takes %f. As %f never sees a finite magnitude above 1e9, its output stays far
// below 512 bytes.
std::string printf_double(double value) {
  const double magnitude = std::fabs(value);
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, (magnitude < 1e-6 || magnitude > 1e9) ? "%e" : "%f", value);
  return buffer;
}

// Each node passes to the container it is put into, so the one JsonPtr on the object releases the
// whole tree.
TEST(JsonWriter, PrintsTheCompactFormOfABuiltTree) {
  JsonPtr object(json_new_object());
  JsonValue* array = json_new_array();
  json_append(array, new_integer(1));
  json_append(array, new_double(2.5));
  json_append(array, new_string("x"));
  json_append(array, new_scalar(kJsonNull));
  JsonValue* yes = new_scalar(kJsonBoolean);
  yes->value.boolean = 1;
  json_append(array, yes);
  json_add(object.get(), "a", array);
  EXPECT_EQ(print(object.get()), R"({"a":[1,2.500000,"x",null,true]})");
}

// Empty containers must print as bare brackets inside a filled one, and commas must appear only
// between elements.
TEST(JsonWriter, PrintsAParsedTreeWithoutWhitespace) {
  JsonPtr root(json_parse(" { \"k\" : [ false , { } , [ ] , -7 , 0.25 ] , \"e\" : \"\" } "));
  EXPECT_EQ(print(root.get()), R"({"k":[false,{},[],-7,0.250000],"e":""})");
}

// The texts pass through the parser first, so its digit sum shows in the results. In
// 0.0000000000001234567 the digits 12345 fill places 13 to 17 and the 67 after them is dropped,
// hence 1.234500e-13. Likewise 1e-20 has already become zero before it is printed.
TEST(JsonWriter, PrintsNumbersLikePrintf) {
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {{"0", "0"},
               {"-9223372036854775808", "-9223372036854775808"},
               {"9223372036854775807", "9223372036854775807"},
               {"0.5", "0.500000"},
               {"-0.25", "-0.250000"},
               {"1e-20", "0.000000e+00"},
               {"0.0000001", "1.000000e-07"},
               {"0.000001", "0.000001"},
               {"999999999.5", "999999999.500000"},
               {"1000000000.5", "1.000000e+09"},
               {"123456789012.25", "1.234568e+11"},
               {"0.0000005", "5.000000e-07"},
               {"0.0000000000001234567", "1.234500e-13"}};
  for (const auto& c : cases) {
    JsonPtr root(json_parse(c.text));
    EXPECT_EQ(print(root.get()), c.printed) << c.text;
  }
  // A zero double cannot come from the text 0.0, which parses as an integer and prints as 0, so
  // the node is built directly.
  JsonPtr zero(new_double(0.0));
  EXPECT_EQ(print(zero.get()), "0.000000e+00");
}

TEST(JsonWriter, DoublesMatchPrintfByteForByte) {
  // The fixed seed makes every run test the same values, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    double value = mantissa(random) * std::pow(10.0, exponent(random));
    if (i % 2 == 1) {
      value = -value;
    }
    // Rounding to six decimals and adding half of the last place puts the value about midway
    // between two printable results, such as 1.2345675 between 1.234567 and 1.234568. Which one
    // printf picks depends on the exact binary value, so a writer that rounds an approximation
    // would differ here.
    if (i % 5 == 0) {
      value = std::round(value * 1e6) / 1e6 + 5e-7;  // near the six-decimal rounding edge
    }
    JsonPtr node(new_double(value));
    ASSERT_EQ(print(node.get()), printf_double(value)) << value;
  }
  const double specials[] = {std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             -0.0,
                             1e9,
                             1e-6,
                             0.0000015,
                             0.1234565,
                             2.5e-7,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN()};
  // Comparing printed texts instead of doubles lets NaN take part, since it never equals itself,
  // and makes the sign of -0.0 count.
  for (double value : specials) {
    JsonPtr node(new_double(value));
    EXPECT_EQ(print(node.get()), printf_double(value)) << value;
  }
}

TEST(JsonWriter, EscapesQuotesBackslashesAndControlBytes) {
  std::string text = "\"\\\b\t\n\f\r";
  text += '\x01';
  text += '\x1f';
  text += "/\x7F caf\xC3\xA9";
  // The node starts with an empty text that is then swapped, because the quote and backslash would
  // be taken as syntax by new_string. The new text comes from strdup so that it is malloc memory
  // like the one freed just before. Slash, 0x7F and the UTF-8 bytes must come out unchanged.
  JsonPtr node(new_string(""));
  std::free(node->value.string);
  node->value.string = strdup(text.c_str());
  const std::string quoted = "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7F caf\xC3\xA9\"";
  EXPECT_EQ(print(node.get()), quoted);
  const JsonText alone(json_print_string(text.c_str()));
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(std::string(alone.get()), quoted) << "a lone text is quoted as a string node is";
}

TEST(JsonWriter, EveryControlByteRoundTrips) {
  for (int byte = 1; byte < 0x20; ++byte) {
    JsonPtr node(new_string(""));
    std::free(node->value.string);
    node->value.string = strdup(std::string(1, static_cast<char>(byte)).c_str());
    JsonText printed(json_print(node.get()));
    ASSERT_NE(printed, nullptr);
    JsonPtr back(json_parse(printed.get()));
    ASSERT_NE(back, nullptr) << printed.get();
    EXPECT_EQ(std::string(back->value.string), std::string(1, static_cast<char>(byte)));
  }
}

// The string node has no text and the appended integer has no key; both absences print as a bare
// null without quotes instead of failing the print.
TEST(JsonWriter, StringWithoutTextAndMemberWithoutKeyPrintAsNull) {
  JsonPtr object(json_new_object());
  JsonValue* member = new_scalar(kJsonString);
  json_add(object.get(), "s", member);
  json_append(object.get(), new_integer(3));
  EXPECT_EQ(print(object.get()), R"({"s":null,null:3})");
}

// The two halves make the output grow in different ways: one single piece of 10000 characters,
// then thousands of short ones. The integers 0 to 2999 take 10890 digits, plus 2999 commas and two
// brackets, 13891 characters in all.
TEST(JsonWriter, PrintsLongStringsAndLargeTreesPastTheFirstBuffer) {
  const std::string long_text(10000, 'x');
  JsonPtr node(new_string(long_text));
  EXPECT_EQ(print(node.get()), "\"" + long_text + "\"");

  JsonPtr array(json_new_array());
  std::string expected = "[";
  for (int i = 0; i < 3000; ++i) {
    json_append(array.get(), new_integer(i));
    expected += (i == 0 ? "" : ",") + std::to_string(i);
  }
  EXPECT_EQ(print(array.get()), expected + "]");
}

// The changed node is member b, below an object, an array and another object, so the failure has
// to travel up through all three although 1 came before it. The result is null rather than partial
// text. The kinds 7 and -1 try values on either side of the valid ones.
TEST(JsonWriter, UnknownKindFailsTheWholePrint) {
  JsonPtr root(json_parse(R"({"a":[1,{"b":2}]})"));
  json_get_array(root.get(), "a")->child->next->child->kind = static_cast<JsonKind>(7);
  EXPECT_EQ(json_print(root.get()), nullptr);
  JsonPtr scalar(new_scalar(static_cast<JsonKind>(-1)));
  EXPECT_EQ(json_print(scalar.get()), nullptr);
  EXPECT_EQ(json_print(nullptr), nullptr);
}

}  // namespace
}  // namespace crateway
