// The heatmap rule of a play record; see track_play_event.h. Runs on the events thread with
// the client lock held.
#include "events/track_play_event.h"

#include <cstdlib>
#include <new>

namespace crateway {
namespace {

// A move of fewer buckets than this is continuous play; a longer one is a seek.
constexpr int64_t kSeekDistance = 3;

}  // namespace

bool TrackPlayEvent::allocate_heatmap() noexcept {
  if (length < 0) {
    return false;
  }
  const uint32_t count = static_cast<uint32_t>(length) / kHeatmapBucketMs + 1;
  heatmap.reset(new (std::nothrow) uint32_t[count]());
  if (!heatmap) {
    return false;
  }
  bucket_count = static_cast<int32_t>(count);
  return true;
}

bool TrackPlayEvent::record_position(int32_t position_ms, int64_t now_seconds) {
  bool progressed = false;
  const uint32_t bucket = static_cast<uint32_t>(position_ms) / kHeatmapBucketMs;
  if (heatmap && bucket_count > 0 && bucket < static_cast<uint32_t>(bucket_count) &&
      static_cast<int64_t>(bucket) != last_bucket) {
    if (std::llabs(static_cast<int64_t>(last_bucket) - static_cast<int64_t>(bucket)) <
        kSeekDistance) {
      ++heatmap[last_bucket];
      ++counted;
      progressed = true;
    }
    last_bucket = static_cast<int32_t>(bucket);
  }
  if (play_timestamp == 0) {
    play_timestamp = static_cast<int32_t>(now_seconds);
  }
  return progressed;
}

}  // namespace crateway
