// The judge of an audio answer's head: before a download keeps a byte of an answer, it decides
// from the status and headers which bytes of which version the answer may give, or refuses it.
// The answer must be the track's bytes as they are (identity encoding, one range, not a
// multipart body); a part must start where it was asked and be of the stored version's length
// and validators; bytes past the last one of its Content-Range are never the track's.
//
// Pure functions, called by TrackDownload on request threads under the asset's mutex.
#ifndef CRATEWAY_DOWNLOAD_ANSWER_JUDGE_H
#define CRATEWAY_DOWNLOAD_ANSWER_JUDGE_H

#include <cstdint>
#include <optional>
#include <string>

#include "download/track_version.h"
#include "net/name_value_list.h"

namespace crateway {

// A track announced longer than this cannot be taken: the request layer stops reading any
// answer there.
inline constexpr uint64_t kLongestTrackBytes = 104857600;

// "bytes first-last/total" of a 206 answer.
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t total = 0;
};

// The parts of a Content-Range value, or nothing when it is not a satisfied byte range of a
// known total ("bytes */total" and "bytes 0-9/*" are not).
std::optional<ContentRange> parse_content_range(const std::string& value);

// The head of a 2xx answer as the request layer gives it.
struct AnswerHead {
  int32_t status = 0;  // as the service sent it (206 for a part)
  const NameValueList& headers;
  int64_t announced = 0;  // its Content-Length, 0 when it had none
};

enum class Verdict {
  part,      // bytes [first, end) of the stored version
  same,      // the whole stored version: the service ignored the range
  changed,   // another version (length and validators in the judgement): start over
  refused,   // nothing of it may be kept: one failed attempt
  too_long,  // the track is longer than any answer may be
};

struct Judgement {
  Verdict verdict = Verdict::refused;
  uint64_t first = 0;
  uint64_t end = 0;     // exclusive
  uint64_t length = 0;  // of the track the answer is of, 0 when unknown
  Validators validators;
};

// The answer to a download's first request (no range): the whole track of some version.
Judgement judge_first_answer(const AnswerHead& head);

// The answer to a request for bytes [first, end) of the stored version.
Judgement judge_range_answer(const AnswerHead& head, uint64_t first, uint64_t end,
                             const TrackVersion& version);

}  // namespace crateway

#endif  // CRATEWAY_DOWNLOAD_ANSWER_JUDGE_H
