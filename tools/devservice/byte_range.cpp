// parse_byte_range: see byte_range.h.
#include "byte_range.h"

#include <algorithm>
#include <optional>

namespace crateway::devservice {
namespace {

constexpr std::string_view kUnit = "bytes=";
constexpr size_t kMaxDigits = 18;  // always fits in 64 bits

// The number that text spells in decimal digits only; nothing for "" or anything else.
std::optional<int64_t> parse_count(std::string_view text) {
  if (text.empty() || text.size() > kMaxDigits) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

ByteRange part(int64_t first, int64_t last) {
  return {ByteRange::Kind::part, first, last - first + 1};
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, int64_t total) {
  if (header.substr(0, kUnit.size()) != kUnit) {
    return {};
  }
  const std::string_view ranges = header.substr(kUnit.size());
  const size_t dash = ranges.find('-');
  if (dash == std::string_view::npos || ranges.find(',') != std::string_view::npos) {
    return {};
  }
  const std::string_view first_text = ranges.substr(0, dash);
  const std::string_view last_text = ranges.substr(dash + 1);
  const std::optional<int64_t> first = parse_count(first_text);
  const std::optional<int64_t> last = parse_count(last_text);
  if (!first_text.empty() && !first) {
    return {};
  }
  if (!first) {
    // The last *last bytes, or the whole body when it is shorter.
    if (!last) {
      return {};
    }
    if (*last == 0 || total == 0) {
      return {ByteRange::Kind::unsatisfiable};
    }
    return part(std::max<int64_t>(0, total - *last), total - 1);
  }
  if (!last_text.empty() && (!last || *last < *first)) {
    return {};
  }
  if (*first >= total) {
    return {ByteRange::Kind::unsatisfiable};
  }
  return part(*first, last ? std::min(*last, total - 1) : total - 1);
}

}  // namespace crateway::devservice
