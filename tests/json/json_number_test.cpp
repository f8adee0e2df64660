// Number reading: which texts become integers and which doubles, the digit-by-digit fraction
// sum, and saturation of oversized numbers.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace crateway {
namespace {

// Both limits serve as exact results and as saturated ones: 9223372036854775807 must be read as
// kMax in its own right, and 9223372036854775808, one more, must be held at it. The neighbouring
// cases together pin the edge.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct IntegerCase {
  std::string text;
  int64_t expected;
};

// Names the case in failure messages.
void PrintTo(const IntegerCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class JsonNumberIntegerTest : public testing::TestWithParam<IntegerCase> {};

// The kind is checked as well as the value because 2.0 has to be stored as an integer, not as a
// double that happens to equal 2. The null check must come first and stop the test, since the next
// lines dereference root.
TEST_P(JsonNumberIntegerTest, ParsesAsInteger) {
  JsonPtr root(json_parse(GetParam().text.c_str()));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, kJsonInteger);
  EXPECT_EQ(root->value.integer, GetParam().expected);
}

// Both lengths are far beyond the 19 digits of the largest int64_t. The 43-digit text exists so
// that one more digit, as in k43Digits + ".5", makes a number of 44 digits.
const std::string k50Digits = "12345678901234567890123456789012345678901234567890";
const std::string k43Digits = "1234567890123456789012345678901234567890123";

// A point or an exponent does not by itself make a double; what counts is whether a fraction is
// left. 2.50e1 moves the point one place and gives 25, and 1500e-2 drops two zeros and gives 15.
// An exponent without digits changes nothing, so 1e is 1, and 0e400 stays 0 instead of saturating
// because its digits are zero.
INSTANTIATE_TEST_SUITE_P(
    WholeNumbers, JsonNumberIntegerTest,
    testing::Values(
        IntegerCase{"0", 0}, IntegerCase{"-0", 0}, IntegerCase{"42", 42}, IntegerCase{"-17", -17},
        IntegerCase{"2.0", 2}, IntegerCase{"2.50e1", 25}, IntegerCase{"1e3", 1000},
        IntegerCase{"1E+2", 100}, IntegerCase{"1500e-2", 15}, IntegerCase{"0.0", 0},
        IntegerCase{"1.", 1}, IntegerCase{"1e", 1}, IntegerCase{"0123", 0}, IntegerCase{"-", 0},
        IntegerCase{"9223372036854775807", kMax}, IntegerCase{"-9223372036854775808", kMin},
        // Beyond 64 bits the value saturates, whatever the way of writing it.
        IntegerCase{"9223372036854775808", kMax}, IntegerCase{"-9223372036854775809", kMin},
        IntegerCase{k43Digits, kMax}, IntegerCase{k50Digits, kMax},
        IntegerCase{"-" + k50Digits, kMin}, IntegerCase{"1e400", kMax},
        IntegerCase{"-3e99999999999999999999", kMin}, IntegerCase{"0e400", 0}));

struct DoubleCase {
  std::string text;
  double expected;
};

// Names the case in failure messages.
void PrintTo(const DoubleCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class JsonNumberDoubleTest : public testing::TestWithParam<DoubleCase> {};

// The comparison is exact on purpose. 3 * 0.1 is 0.30000000000000004, one step away from the
// literal 0.3, and a tolerance would hide the difference between summing digits and rounding
// correctly.
TEST_P(JsonNumberDoubleTest, ParsesAsDoubleWithTheDigitSum) {
  JsonPtr root(json_parse(GetParam().text.c_str()));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, kJsonDouble);
  EXPECT_EQ(root->value.number, GetParam().expected) << GetParam().text;
}

// The expected values spell out the sum d1*0.1 + d2*0.01 + ... in its order, so a switch to a
// correctly rounded conversion (0.3 would become 0.29999999999999999) is caught.
INSTANTIATE_TEST_SUITE_P(
    Fractions, JsonNumberDoubleTest,
    testing::Values(
        DoubleCase{"0.5", 0.5}, DoubleCase{"-0.25", -0.25}, DoubleCase{"0.3", 0.0 + 3 * 0.1},
        DoubleCase{"12.34", (0.0 + 3 * 0.1 + 4 * 0.01) + 12.0},
        DoubleCase{"1.5e-3", 0.0 + 1 * 1e-3 + 5 * 1e-4}, DoubleCase{"25e-1", 0.0 + 5 * 0.1 + 2.0},
        DoubleCase{"-.5", -0.5}, DoubleCase{"1e-20", 0.0}, DoubleCase{"1e-17", 0.0 + 1 * 1e-17},
        DoubleCase{"0.000000000000000019", 0.0 + 1 * 1e-17},
        DoubleCase{"0.123456789012345678",
                   0.0 + 1 * 1e-1 + 2 * 1e-2 + 3 * 1e-3 + 4 * 1e-4 + 5 * 1e-5 + 6 * 1e-6 +
                       7 * 1e-7 + 8 * 1e-8 + 9 * 1e-9 + 0 * 1e-10 + 1 * 1e-11 + 2 * 1e-12 +
                       3 * 1e-13 + 4 * 1e-14 + 5 * 1e-15 + 6 * 1e-16 + 7 * 1e-17},
        // 44 digits in all with the integer part fitting: the largest finite double.
        DoubleCase{k43Digits + ".5", DBL_MAX}, DoubleCase{"-1." + k43Digits, -DBL_MAX},
        DoubleCase{"0.00000000000000000000000000000000000000000001", DBL_MAX}));

// The single digit lies at the 20th decimal place, past the 17th where the digit sum stops, so the
// sum is zero but the kind stays double. Since -0.0 == 0.0 holds, the value comparison passes for
// either sign and signbit is needed to see the minus.
TEST(JsonNumber, NegativeTinyNumberKeepsItsSignAsNegativeZero) {
  JsonPtr root(json_parse("-1e-20"));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->kind, kJsonDouble);
  EXPECT_EQ(root->value.number, 0.0);
  EXPECT_TRUE(std::signbit(root->value.number));
}

// On its own 0123 reads as 0 and the rest is ignored, but inside an array the parser needs a comma
// or a bracket after the 0 and meets 1 instead. The last text shows that a zero followed by a
// comma or a point is still fine.
TEST(JsonNumber, LeadingZeroEndsTheNumberSoTheNextDigitBreaksAnArray) {
  EXPECT_EQ(json_parse("[0123]"), nullptr);
  EXPECT_EQ(json_parse("[-01]"), nullptr);
  JsonPtr root(json_parse("[0,-0.5]"));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(json_count(root.get()), 2);
}

// The number has 100 digits. Had reading stopped once the value reached kMax, a digit would stand
// where the closing bracket is expected and the parse would return null, so a non-null root shows
// that all digits were consumed.
TEST(JsonNumber, SaturatedIntegerConsumesAllItsDigits) {
  JsonPtr root(json_parse(("[" + k50Digits + k50Digits + "]").c_str()));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->child->value.integer, kMax);
}

}  // namespace
}  // namespace crateway
