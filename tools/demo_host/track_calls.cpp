// Serialised track functions of the interactive host: see track_calls.h.
#include "track_calls.h"

namespace demo {

// Each method takes the one mutex, passes its arguments with the stored slot to a plug-in entry
// point and holds the lock until that returns, so a slow read for one deck delays the calls of the
// others.
crateway_reader* TrackCalls::open(int64_t track_id, void* user_data) {
  std::lock_guard<std::mutex> guard(mutex_);
  return api_.opentrack(slot_, track_id, user_data);
}

void TrackCalls::close(crateway_reader* reader) {
  std::lock_guard<std::mutex> guard(mutex_);
  api_.closetrack(slot_, reader);
}

int32_t TrackCalls::read(crateway_reader* reader, uint8_t* buffer, int32_t position, int32_t length,
                         bool& at_end) {
  // Starts at 0 so that at_end becomes false unless the plug-in sets the flag.
  uint8_t end_flag = 0;
  std::lock_guard<std::mutex> guard(mutex_);
  const int32_t got = api_.readtrack(slot_, reader, buffer, position, length, &end_flag);
  at_end = end_flag != 0;
  return got;
}

int32_t TrackCalls::report_position(int64_t track_id, int32_t position_ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  return api_.reportPosition(slot_, track_id, position_ms);
}

}  // namespace demo
