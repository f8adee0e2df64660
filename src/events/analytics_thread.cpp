// The analytics thread; see analytics_thread.h.
#include "events/analytics_thread.h"

#include <algorithm>
#include <list>
#include <optional>

#include "os/clock.h"
#include "os/thread.h"

namespace crateway {
namespace {

// Marks a ring slot that holds no report. run() writes it back after taking one, so a position of
// -1 can't be told from an empty slot.
constexpr int32_t kFreePosition = -1;

// Play counts as going on while its last step is younger than this.
constexpr int64_t kHeartbeatWindowSeconds = 2;
// After this long without a report (and with the heartbeat window closed) the thread stops
// looking at the ring on its timer and waits for the next report to wake it.
constexpr uint64_t kIdleSpellMs = 2000;

using PlayRecords = std::list<std::unique_ptr<TrackPlayEvent>>;

// Gives the first match, or end() when there is none. The list is shared with other threads, so
// callers hold the client lock for as long as they use the iterator.
PlayRecords::iterator find_record(PlayRecords& records, ReaderHandle reader) {
  return std::find_if(records.begin(), records.end(),
                      [reader](const auto& record) { return record->reader == reader; });
}

}  // namespace

AnalyticsThread::AnalyticsThread(std::shared_ptr<spdlog::logger> logger, const TrackRows& rows,
                                 os::RunningLock& client_lock, PlayReporting& play,
                                 uint32_t sleep_ms)
    : logger_(std::move(logger)),
      rows_(rows),
      client_lock_(client_lock),
      play_(play),
      sleep_ms_(sleep_ms) {
  play_.positions.counter.store(0);
}

std::unique_ptr<TrackPlayEvent> AnalyticsThread::take_record(ReaderHandle reader) {
  if (reader == ReaderHandle::none) {
    return nullptr;
  }
  const std::optional<os::RunningHold> lock = os::lock_if_running(client_lock_);
  if (!lock) {
    return nullptr;
  }
  const auto found = find_record(play_.records, reader);
  if (found == play_.records.end()) {
    return nullptr;
  }
  // The record is moved out first, because erase destroys the list's pointer and would free the
  // record with it.
  std::unique_ptr<TrackPlayEvent> record = std::move(*found);
  play_.records.erase(found);
  return record;
}

void AnalyticsThread::run() {
  os::enter_background_mode();
  while (!stop_requested()) {
    PositionRecord& slot = play_.positions.records[read_index_];
    const int32_t position = slot.position.load();
    if (position == kFreePosition) {
      wait_for_reports(slot);
    } else {
      // The writer stored the handle before the position, so it is complete now.
      const ReaderHandle reader = slot.handle.load();
      slot.position.store(kFreePosition);
      read_index_ = (read_index_ + 1) % kPositionQueueSize;
      last_report_ms_ = os::clock().monotonic_ms();
      if (!apply_report(reader, position)) {
        return;
      }
    }
    if (!update_heartbeat()) {
      return;
    }
  }
}

void AnalyticsThread::wait_for_reports(const PositionRecord& next) {
  PositionRing& ring = play_.positions;
  const uint32_t seen = ring.reports_waiting.generation();
  const bool playing =
      play_.heartbeat_active.load() || os::clock().monotonic_ms() - last_report_ms_ < kIdleSpellMs;
  if (playing) {
    // While decks report, a timer costs fewer wake-ups than being woken by every report.
    os::clock().wait_ms(sleep_ms_, ring.reports_waiting, seen);
    return;
  }
  ring.reader_idle.store(true);
  if (next.position.load() == kFreePosition && !stop_requested()) {
    os::clock().wait_ms(os::kWaitForever, ring.reports_waiting, seen);
  }
  ring.reader_idle.store(false);
}

void AnalyticsThread::wake_for_stop() {
  play_.positions.reports_waiting.raise();
}

bool AnalyticsThread::apply_report(ReaderHandle reader, int32_t position_ms) {
  const std::optional<os::RunningHold> lock = os::lock_if_running(client_lock_);
  if (!lock) {
    return false;
  }
  const auto found = find_record(play_.records, reader);
  if (found == play_.records.end()) {
    return true;  // the reader was closed after it reported
  }
  TrackPlayEvent& record = **found;
  // When the lookup finds no metadata, the heatmap stays null and the next report tries again.
  // PlayEvents::write makes no file for a record without a heatmap.
  if (!record.heatmap) {
    logger_->debug("Allocating TrackPlayEvent for {}.", record.track_id);
    if (const std::optional<PlayMetadata> metadata = rows_.play_metadata(record.track_id)) {
      record.length = metadata->length_ms;
      record.stream_quality = metadata->stream_quality;
      record.allocate_heatmap();
    }
  }
  const int64_t now = os::clock().wall_seconds();
  // A report that record_position turns down does not refresh the progress time, so it cannot keep
  // the heartbeat alive.
  if (record.record_position(position_ms, now)) {
    last_progress_seconds_ = now;
  }
  return true;
}

bool AnalyticsThread::update_heartbeat() {
  const std::optional<os::RunningHold> lock = os::lock_if_running(client_lock_);
  if (!lock) {
    return false;
  }
  const bool active = os::clock().wall_seconds() - last_progress_seconds_ < kHeartbeatWindowSeconds;
  if (play_.heartbeat_active.exchange(active) != active && active) {
    play_.worker_wake.raise();  // the worker sleeps until its next deadline otherwise
  }
  return true;
}

}  // namespace crateway
