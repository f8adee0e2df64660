// The event text; see play_event_text.h.
#include "events/play_event_text.h"

#include <iterator>
#include <new>

#include <fmt/format.h>

#include "json/json.h"

namespace crateway {
namespace {

// Most events fit at once; a long track's heatmap grows the buffer.
constexpr size_t kInitialTextCapacity = 32768;

// A text of the record as a JSON string. The texts come from the host, the device and the
// service's metadata; any of them may hold quotes or line breaks, and placed between quotes as
// they are they would make a post the service refuses, or add members of their own.
std::string quoted(const std::string& text) {
  const JsonText printed(json_print_string(text.c_str()));
  if (!printed) {
    throw std::bad_alloc();
  }
  return printed.get();
}

}  // namespace

std::string play_event_text(const TrackPlayEvent& record) {
  fmt::memory_buffer text;
  text.reserve(kInitialTextCapacity);
  fmt::format_to(std::back_inserter(text),
                 "{{\n\"item_id\": {},\n\"play_timestamp\": {},\n\"play_time_seconds\": {},\n"
                 "\"device_id\": {},\n\"client_id\": {},\n\"client_version\": {},\n"
                 "\"sdk_version\": {},\n\"stream_quality\": {},\n\"offline\": {},\n"
                 "\"heatmap\": \"[",
                 record.track_id, record.play_timestamp, static_cast<uint32_t>(record.counted) / 10,
                 quoted(record.device_id), quoted(record.client_id), quoted(record.client_version),
                 quoted(kSdkVersion), quoted(record.stream_quality), record.offline ? 1 : 0);
  const int32_t counters = record.heatmap ? record.bucket_count : 0;
  for (int32_t bucket = 0; bucket + 1 < counters; ++bucket) {
    fmt::format_to(std::back_inserter(text), "{},", record.heatmap[bucket]);
  }
  if (counters > 0) {
    fmt::format_to(std::back_inserter(text), "{}]\"\n}}", record.heatmap[counters - 1]);
  } else {
    fmt::format_to(std::back_inserter(text), "]\"\n}}");
  }
  return fmt::to_string(text);
}

}  // namespace crateway
