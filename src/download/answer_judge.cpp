// The judge of answer heads (see answer_judge.h). Numbers are read digit by digit rather than
// with a library parser, which would accept signs, spaces and overflow silently.
#include "download/answer_judge.h"

#include <strings.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace crateway {
namespace {

// Reads the decimal number at text[at], advancing at past it; nothing when there is none or it
// does not fit.
std::optional<uint64_t> read_number(const std::string& text, size_t& at) {
  const size_t start = at;
  uint64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const auto digit = static_cast<uint64_t>(text[at] - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap unnoticed. With value
    // 1844674407370955161, a digit 5 still fits and gives the 64-bit maximum, while a digit 6
    // lowers the bound to 1844674407370955160 and is refused.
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

// Moves at only on a match; at the end of the text it returns false, so a value cut short fails to
// parse instead of being read past its end.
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
  // last is inclusive, so it must stay below total; this also rules out a total of 0. Comparing at
  // with the size refuses trailing text.
  if (!total || at != value.size() || *last < *first || *last >= *total) {
    return std::nullopt;
  }
  range.first = *first;
  range.last = *last;
  range.total = *total;
  return range;
}

namespace {

// The body is the track's bytes as they are: not encoded, not wrapped in a multipart body.
bool is_plain_body(const NameValueList& headers) {
  const std::string* encoding = find_answer_header(headers, "Content-Encoding");
  // A missing or empty encoding counts as plain, as does "identity" in any letter case.
  if (encoding != nullptr && !encoding->empty() && strcasecmp(encoding->c_str(), "identity") != 0) {
    return false;
  }
  const std::string* type = find_answer_header(headers, "Content-Type");
  return type == nullptr || strncasecmp(type->c_str(), "multipart/", 10) != 0;
}

Judgement with(Verdict verdict, uint64_t first, uint64_t end, uint64_t length,
               Validators validators) {
  return Judgement{verdict, first, end, length, std::move(validators)};
}

}  // namespace

// With no earlier version to compare against, an acceptable answer is judged as changed, spanning
// 0 to its announced length and carrying its validators for later comparison. A length of 0 here
// means that none was announced.
Judgement judge_first_answer(const AnswerHead& head) {
  if (head.status != 200 || !is_plain_body(head.headers)) {
    return Judgement{};
  }
  const uint64_t length = head.announced > 0 ? static_cast<uint64_t>(head.announced) : 0;
  if (length > kLongestTrackBytes) {
    return with(Verdict::too_long, 0, 0, length, {});
  }
  return with(Verdict::changed, 0, length, length, validators_of(head.headers));
}

// The range asked for runs from first up to but not including end. A 206 can yield a part of the
// known version; a 200 carries the whole track from byte 0, so its spans ignore first and end.
Judgement judge_range_answer(const AnswerHead& head, uint64_t first, uint64_t end,
                             const TrackVersion& version) {
  if (!is_plain_body(head.headers)) {
    return Judgement{};
  }
  Validators theirs = validators_of(head.headers);
  const TrackVersion::Match match = version.compare(theirs);
  if (head.status == 206) {
    const std::string* value = find_answer_header(head.headers, "Content-Range");
    const std::optional<ContentRange> range =
        value != nullptr ? parse_content_range(*value) : std::nullopt;
    // Bytes starting anywhere else would not belong at the offset asked for.
    if (!range || range->first != first) {
      return Judgement{};
    }
    if (range->total > kLongestTrackBytes) {
      return with(Verdict::too_long, 0, 0, range->total, {});
    }
    if (match == TrackVersion::Match::other) {
      // The span is empty because this body is only a piece of the other version, unlike a 200,
      // whose body can supply that version from its start.
      return with(Verdict::changed, 0, 0, range->total, std::move(theirs));
    }
    if (range->total != version.length()) {
      return Judgement{};
    }
    // Converts the inclusive last to an exclusive end and cuts it to the request. For 100 to 200
    // asked, "bytes 100-149/1000" gives 100 to 150, and "bytes 100-999/1000" gives 100 to 200. The
    // addition cannot overflow, as last is below total.
    return with(Verdict::part, first, std::min(end, range->last + 1), range->total,
                std::move(theirs));
  }
  if (head.status != 200) {
    return Judgement{};
  }
  const uint64_t length = head.announced > 0 ? static_cast<uint64_t>(head.announced) : 0;
  if (length > kLongestTrackBytes) {
    return with(Verdict::too_long, 0, 0, length, {});
  }
  // An unannounced length cannot contradict the known one, so it passes as equal and the
  // validators alone decide.
  const bool same_length = length == 0 || length == version.length();
  if (match == TrackVersion::Match::other) {
    return with(Verdict::changed, 0, length, length, std::move(theirs));
  }
  if (!same_length) {
    // The same validator cannot name a track of two lengths; without one, the length tells.
    return match == TrackVersion::Match::same
               ? Judgement{}
               : with(Verdict::changed, 0, length, length, std::move(theirs));
  }
  // Uses the known version's length, since the announced one may be 0 here.
  return with(Verdict::same, 0, version.length(), version.length(), std::move(theirs));
}

}  // namespace crateway
