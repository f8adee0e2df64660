// The analytics thread; see analytics_thread.h.
#include "events/analytics_thread.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>

#include "os/clock.h"
#include "os/thread.h"

namespace crateway {
namespace {

constexpr int32_t kFreePosition = -1;

// Play counts as going on while its last step is younger than this.
constexpr int64_t kHeartbeatWindowSeconds = 2;

using PlayRecords = std::list<std::unique_ptr<TrackPlayEvent>>;

PlayRecords::iterator find_record(PlayRecords& records, ReaderHandle reader) {
  return std::find_if(records.begin(), records.end(),
                      [reader](const auto& record) { return record->reader == reader; });
}

}  // namespace

AnalyticsThread::AnalyticsThread(std::shared_ptr<spdlog::logger> logger, const TrackRows& rows,
                                 PositionRing& positions, uint32_t sleep_ms, ClientState& client)
    : logger_(std::move(logger)),
      rows_(rows),
      positions_(positions),
      sleep_ms_(sleep_ms),
      client_(client) {
  client_.position_counter.store(0);
}

std::unique_ptr<TrackPlayEvent> AnalyticsThread::take_record(ReaderHandle reader) {
  if (reader == ReaderHandle::none) {
    return nullptr;
  }
  const std::optional<os::RunningHold> lock = os::lock_if_running(client_.lock);
  if (!lock) {
    return nullptr;
  }
  const auto found = find_record(client_.play_records, reader);
  if (found == client_.play_records.end()) {
    return nullptr;
  }
  std::unique_ptr<TrackPlayEvent> record = std::move(*found);
  client_.play_records.erase(found);
  return record;
}

void AnalyticsThread::run() {
  os::enter_background_mode();
  while (!stop_requested()) {
    PositionRecord& slot = positions_[read_index_];
    const int32_t position = slot.position.load();
    if (position == kFreePosition) {
      os::clock().sleep_ms(sleep_ms_);
    } else {
      // The writer stored the handle before the position, so it is complete now.
      const ReaderHandle reader = slot.handle.load();
      slot.position.store(kFreePosition);
      read_index_ = (read_index_ + 1) % kPositionQueueSize;
      if (!apply_report(reader, position)) {
        return;
      }
    }
    if (!update_heartbeat()) {
      return;
    }
  }
}

bool AnalyticsThread::apply_report(ReaderHandle reader, int32_t position_ms) {
  const std::optional<os::RunningHold> lock = os::lock_if_running(client_.lock);
  if (!lock) {
    return false;
  }
  const auto found = find_record(client_.play_records, reader);
  if (found == client_.play_records.end()) {
    return true;  // the reader was closed after it reported
  }
  TrackPlayEvent& record = **found;
  if (!record.heatmap) {
    logger_->debug("Allocating TrackPlayEvent for {}.", record.track_id);
    if (const std::optional<PlayMetadata> metadata = rows_.play_metadata(record.track_id)) {
      record.length = metadata->length_ms;
      record.stream_quality = metadata->stream_quality;
      record.allocate_heatmap();
    }
  }
  const int64_t now = os::clock().wall_seconds();
  if (record.record_position(position_ms, now)) {
    last_progress_seconds_ = now;
  }
  return true;
}

bool AnalyticsThread::update_heartbeat() {
  const std::optional<os::RunningHold> lock = os::lock_if_running(client_.lock);
  if (!lock) {
    return false;
  }
  client_.heartbeat_active.store(os::clock().wall_seconds() - last_progress_seconds_ <
                                 kHeartbeatWindowSeconds);
  return true;
}

}  // namespace crateway
