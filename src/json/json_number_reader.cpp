// Number reading for the JSON parser. Whole numbers become 64-bit integers, even when written
// with a fraction of zeros or an exponent (2.0, 2.50e1, 1e3), because ids, counts and durations
// are read as integers. Fractions are summed digit by digit from fixed powers of ten, which
// keeps the values identical to those of the service's other clients (and makes anything below
// 1e-17 zero).
//
// Called by the parser on the parsing thread; no state, no locks.
//
// Integers beyond the 64-bit range saturate at INT64_MAX / INT64_MIN, whether written with many
// digits or scaled by an exponent; the whole part of a fraction saturates at UINT64_MAX.
#include "json/json_number_reader.h"

#include <cfloat>
#include <cstdint>
#include <limits>

namespace crateway {
namespace {

// At most this many significant digits are kept; one more saturates the value.
constexpr int kMaxDigits = 43;

// Exponents are clamped here while their digits are consumed; any larger exponent gives the
// same value and a bounded loop.
constexpr int64_t kExponentLimit = 100000;

// F sums digit i (1-based after the point) times 10^-i, and drops positions beyond the 17th.
constexpr int kFractionPositions = 17;
constexpr double kNegativePowersOfTen[kFractionPositions + 1] = {
    1e0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,
    1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17};

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

const char* skip_digits(const char* p) {
  while (is_digit(*p)) {
    ++p;
  }
  return p;
}

// The first `count` digits as an unsigned integer, kSaturated when it does not fit.
uint64_t digits_value(const unsigned char* digits, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    if (value > (kSaturated - digits[i]) / 10) {
      return kSaturated;
    }
    value = value * 10 + digits[i];
  }
  return value;
}

uint64_t scale_by_ten(uint64_t value, int64_t times) {
  for (; times > 0 && value != 0; --times) {
    if (value > kSaturated / 10) {
      return kSaturated;
    }
    value *= 10;
  }
  return value;
}

void set_integer(JsonValue* node, uint64_t magnitude, bool negative) {
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  node->kind = kJsonInteger;
  if (!negative) {
    node->value.integer = magnitude > kMaxPositive ? std::numeric_limits<int64_t>::max()
                                                   : static_cast<int64_t>(magnitude);
  } else if (magnitude > kMaxPositive) {
    node->value.integer = std::numeric_limits<int64_t>::min();
  } else {
    node->value.integer = -static_cast<int64_t>(magnitude);
  }
}

void set_double(JsonValue* node, double magnitude, bool negative) {
  node->kind = kJsonDouble;
  node->value.number = negative ? -magnitude : magnitude;
}

// F(digits[first..count)) with the first digit at fraction position `position`.
double fraction_sum(const unsigned char* digits, int first, int count, int64_t position) {
  double sum = 0.0;
  for (int i = first; i < count && position <= kFractionPositions; ++i, ++position) {
    sum += digits[i] * kNegativePowersOfTen[position];
  }
  return sum;
}

}  // namespace

const char* json_read_number(const char* text, JsonValue* node) {
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) {
    ++p;
  }
  unsigned char digits[kMaxDigits];
  int count = 0;

  if (*p == '0') {
    digits[count++] = 0;  // a leading zero is the whole integer part
    ++p;
  } else {
    for (; is_digit(*p); ++p) {
      if (count == kMaxDigits) {
        set_integer(node, kSaturated, negative);
        return skip_digits(p);
      }
      digits[count++] = static_cast<unsigned char>(*p - '0');
    }
  }

  int64_t point = count;  // P: digits before the decimal point
  if (*p == '.') {
    for (++p; is_digit(*p); ++p) {
      if (count == kMaxDigits) {
        set_double(node, DBL_MAX, negative);
        return skip_digits(p);
      }
      digits[count++] = static_cast<unsigned char>(*p - '0');
    }
  }

  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool negative_exponent = *p == '-';
    if (*p == '-' || *p == '+') {
      ++p;
    }
    int64_t exponent = 0;
    for (; is_digit(*p); ++p) {
      if (exponent < kExponentLimit) {
        exponent = exponent * 10 + (*p - '0');
      }
    }
    point += negative_exponent ? -exponent : exponent;
  }

  if (point >= count) {
    set_integer(node, scale_by_ten(digits_value(digits, count), point - count), negative);
    return p;
  }
  if (point >= 0) {
    const int whole = static_cast<int>(point);
    bool fraction_is_zero = true;
    for (int i = whole; i < count; ++i) {
      fraction_is_zero = fraction_is_zero && digits[i] == 0;
    }
    if (fraction_is_zero) {
      set_integer(node, digits_value(digits, whole), negative);
      return p;
    }
    const double fraction = fraction_sum(digits, whole, count, 1);
    set_double(node, fraction + static_cast<double>(digits_value(digits, whole)), negative);
    return p;
  }
  set_double(node, fraction_sum(digits, 0, count, 1 - point), negative);
  return p;
}

}  // namespace crateway
