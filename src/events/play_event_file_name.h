// The names of event files: "<play timestamp>.<track id>.pe.txt" in the events folder. The
// writer makes them and the events thread's listing reads the timestamp (for the key) and the
// track id back. Pure functions.
#ifndef CRATEWAY_EVENTS_PLAY_EVENT_FILE_NAME_H
#define CRATEWAY_EVENTS_PLAY_EVENT_FILE_NAME_H

#include <cstdint>
#include <optional>
#include <string>

namespace crateway {

inline constexpr const char* kPlayEventSuffix = ".pe.txt";

// What an event file being written by the library of slot carries after its final name, before
// a random number. Slots on one data folder share a user's events folder, so each takes over
// only the leftovers of its own interrupted writes, never a file another slot is writing.
std::string play_event_temporary_mark(int32_t slot);

// "{folder}/{timestamp}.{track id}.pe.txt".
std::string play_event_path(const std::string& events_folder, int32_t play_timestamp,
                            int64_t track_id);

struct PlayEventName {
  uint32_t timestamp = 0;
  int64_t track_id = 0;
};

// A non-zero decimal timestamp followed by at least two characters, then, past the one
// character after it, a non-zero decimal track id. Nothing when the name does not read so or a
// number does not fit.
std::optional<PlayEventName> parse_play_event_name(const std::string& name);

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_PLAY_EVENT_FILE_NAME_H
