// How a download judges the head of an audio answer before it keeps a byte of it: the parts of
// a "Content-Range" value, the validator that names the version of the track (its ETag, else
// its Last-Modified date), and the verdict on the answer to a range request.
//
// Pure functions over the answer's status and headers, called by TrackDownload on request
// threads under the asset's mutex; no state, no lock.
#ifndef CRATEWAY_STORE_RANGE_ANSWER_H
#define CRATEWAY_STORE_RANGE_ANSWER_H

#include <cstdint>
#include <optional>
#include <string>

#include "net/name_value_list.h"

namespace crateway {

// "bytes first-last/total" of a 206 answer.
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t total = 0;
};

// The parts of a Content-Range value, or nothing when it is not a satisfied byte range of a
// known total ("bytes */total" and "bytes 0-9/*" are not).
std::optional<ContentRange> parse_content_range(const std::string& value);

// The value of the first header of that name (case ignored), or null.
const std::string* find_answer_header(const NameValueList& headers, const char* name);

// The validator of an answer: its ETag, else its Last-Modified date, else "".
std::string validator_of(const NameValueList& headers);

enum class RangeVerdict {
  part,     // the asked part of the same track: keep it
  ignored,  // the whole track, unchanged: the service does not serve ranges
  changed,  // the whole track in another version: what is stored is stale
  refused,  // anything else: a part that was not asked for, or a track of another length
};

// The verdict on the 2xx answer (answer_status, headers, announced: its Content-Length, 0 when
// it had none) to a range request from offset of a track of length bytes whose validator
// (possibly "") went out as If-Range. A part must start at offset and tell the track's length
// as its total; a whole answer of another length or another validator is a changed track.
RangeVerdict judge_range_answer(int32_t answer_status, const NameValueList& headers,
                                int64_t announced, uint64_t offset, uint64_t length,
                                const std::string& validator);

}  // namespace crateway

#endif  // CRATEWAY_STORE_RANGE_ANSWER_H
