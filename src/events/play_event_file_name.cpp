// Event file names; see play_event_file_name.h.
#include "events/play_event_file_name.h"

#include <limits>

#include <fmt/format.h>

#include "os/files.h"

namespace crateway {
namespace {

// Reads the decimal digits at position, advancing it past them. 0 when there are none, nothing
// when the number exceeds limit.
std::optional<uint64_t> read_decimal(const std::string& text, size_t& position, uint64_t limit) {
  uint64_t value = 0;
  for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
    const uint64_t digit = static_cast<uint64_t>(text[position] - '0');
    if (value > (limit - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string play_event_temporary_mark(int32_t slot) {
  return fmt::format("{}s{}-", os::kTemporaryMark, slot);
}

std::string play_event_path(const std::string& events_folder, int32_t play_timestamp,
                            int64_t track_id) {
  return fmt::format("{}/{}.{}.pe.txt", events_folder, play_timestamp, track_id);
}

std::optional<PlayEventName> parse_play_event_name(const std::string& name) {
  size_t position = 0;
  const auto timestamp = read_decimal(name, position, std::numeric_limits<uint32_t>::max());
  if (!timestamp || *timestamp == 0 || name.size() - position < 2) {
    return std::nullopt;
  }
  ++position;  // the separator
  const auto track_id = read_decimal(name, position, std::numeric_limits<int64_t>::max());
  if (!track_id || *track_id == 0) {
    return std::nullopt;
  }
  return PlayEventName{static_cast<uint32_t>(*timestamp), static_cast<int64_t>(*track_id)};
}

}  // namespace crateway
