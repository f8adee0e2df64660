// TrackPlayEvent: the play record of one host reader, from the open of the reader until its
// close hands it to PlayEvents::write. The library creates it and keeps it in the client's list
// of play records (PlayReporting); the analytics thread fills in the length, stream quality,
// heatmap and play timestamp from the deck's position reports.
//
// Lock: while a record is in the client's list, it is touched only with the client lock held.
// Once taken out of the list, it belongs to whoever took it.
#ifndef CRATEWAY_EVENTS_TRACK_PLAY_EVENT_H
#define CRATEWAY_EVENTS_TRACK_PLAY_EVENT_H

#include <cstdint>
#include <memory>
#include <string>

#include "vocabulary/host_targets.h"

namespace crateway {

// One heatmap bucket covers this many milliseconds of the track.
inline constexpr uint32_t kHeatmapBucketMs = 100;

struct TrackPlayEvent {
  std::unique_ptr<uint32_t[]> heatmap;  // bucket_count counters, null until allocated
  std::string stream_quality;
  int64_t track_id = 0;
  ReaderHandle reader = ReaderHandle::none;  // the reader the record belongs to
  int32_t last_bucket = 0;
  int32_t counted = 0;  // 100-millisecond steps of continuous play
  int32_t bucket_count = 0;
  int32_t length = 0;          // milliseconds
  int32_t play_timestamp = 0;  // seconds since 1970 of the first position report
  bool offline = false;
  std::string device_id;
  std::string client_id;
  std::string client_version = "0.0.0";  // the host's version (setting 0)

  // Allocates bucket_count = length / 100 + 1 zeroed counters. False for a negative length or
  // when the memory cannot be had; the record then stays without heatmap, and a later report
  // tries again.
  bool allocate_heatmap() noexcept;

  // Applies one position report (milliseconds into the track) at now_seconds: a move of one or
  // two buckets, forwards or backwards, counts one for the bucket play left; a longer jump is a
  // seek and only moves last_bucket. The first report sets the play timestamp, with or without
  // heatmap. True when the report counted a step of play.
  bool record_position(int32_t position_ms, int64_t now_seconds);
};

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_TRACK_PLAY_EVENT_H
