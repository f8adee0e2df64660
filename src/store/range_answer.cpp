// The judgement of range answers (see range_answer.h). Numbers are read digit by digit rather
// than with a library parser, which would accept signs, spaces and overflow silently.
#include "store/range_answer.h"

#include <strings.h>

#include <limits>

namespace crateway {
namespace {

// Reads the decimal number at text[at], advancing at past it; nothing when there is none or it
// does not fit.
std::optional<uint64_t> read_number(const std::string& text, size_t& at) {
  const size_t start = at;
  uint64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const auto digit = static_cast<uint64_t>(text[at] - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
    ++at;
  }
  if (at == start) {
    return std::nullopt;
  }
  return value;
}

bool skip(const std::string& text, size_t& at, char expected) {
  if (at < text.size() && text[at] == expected) {
    ++at;
    return true;
  }
  return false;
}

}  // namespace

std::optional<ContentRange> parse_content_range(const std::string& value) {
  constexpr const char* kUnit = "bytes ";
  if (value.compare(0, 6, kUnit) != 0) {
    return std::nullopt;
  }
  size_t at = 6;
  ContentRange range;
  const auto first = read_number(value, at);
  if (!first || !skip(value, at, '-')) {
    return std::nullopt;
  }
  const auto last = read_number(value, at);
  if (!last || !skip(value, at, '/')) {
    return std::nullopt;
  }
  const auto total = read_number(value, at);
  if (!total || at != value.size() || *last < *first || *last >= *total) {
    return std::nullopt;
  }
  range.first = *first;
  range.last = *last;
  range.total = *total;
  return range;
}

const std::string* find_answer_header(const NameValueList& headers, const char* name) {
  for (const auto& [header_name, value] : headers) {
    if (strcasecmp(header_name.c_str(), name) == 0) {
      return &value;
    }
  }
  return nullptr;
}

std::string validator_of(const NameValueList& headers) {
  // A strong ETag names the exact bytes; a date only the second they last changed, which is
  // why it comes second.
  for (const char* name : {"ETag", "Last-Modified"}) {
    if (const std::string* value = find_answer_header(headers, name); value && !value->empty()) {
      return *value;
    }
  }
  return "";
}

RangeVerdict judge_range_answer(int32_t answer_status, const NameValueList& headers,
                                int64_t announced, uint64_t offset, uint64_t length,
                                const std::string& validator) {
  if (answer_status == 206) {
    const std::string* value = find_answer_header(headers, "Content-Range");
    const std::optional<ContentRange> range =
        value != nullptr ? parse_content_range(*value) : std::nullopt;
    return range && range->first == offset && range->total == length ? RangeVerdict::part
                                                                     : RangeVerdict::refused;
  }
  if (answer_status != 200) {
    return RangeVerdict::refused;
  }
  if (announced > 0 && static_cast<uint64_t>(announced) != length) {
    return RangeVerdict::changed;
  }
  const std::string theirs = validator_of(headers);
  return !validator.empty() && theirs != validator ? RangeVerdict::changed : RangeVerdict::ignored;
}

}  // namespace crateway
