// The host's lock around the plug-in's track functions. The plug-in wants opentrack, readtrack,
// closetrack and reportPosition from one thread at a time, and the interactive host calls them
// from the prompt and from every playing deck's thread, so each call here holds this lock.
// Track callbacks may run inside these calls; they take only the deck model's lock, never this.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_TRACK_CALLS_H
#define CRATEWAY_TOOLS_DEMO_HOST_TRACK_CALLS_H

#include <cstdint>
#include <mutex>

#include "host_harness/entry_points.h"

namespace demo {

class TrackCalls {
 public:
  TrackCalls(const crateway::harness::EntryPoints& api, int32_t slot) : api_(api), slot_(slot) {}

  crateway_reader* open(int64_t track_id, void* user_data);
  void close(crateway_reader* reader);
  // crateway_readtrack's result; at_end is set once the end of a complete track is reached.
  int32_t read(crateway_reader* reader, uint8_t* buffer, int32_t position, int32_t length,
               bool& at_end);
  int32_t report_position(int64_t track_id, int32_t position_ms);

 private:
  const crateway::harness::EntryPoints& api_;
  const int32_t slot_;
  std::mutex mutex_;
};

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_TRACK_CALLS_H
