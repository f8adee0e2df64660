// AnalyticsThread: turns the decks' position reports into play records. It drains the client's
// lock-free ring of positions in index order, matches each report to the play record of its
// reader, looks up the track's length once to allocate the heatmap, applies the heatmap rule,
// and tells the worker thread through heartbeat_active whether play progressed in the last two
// seconds (waking the worker when play starts). While decks report it looks at the ring every
// sleep interval; after two seconds without a report it waits until a report wakes it (see
// PositionRing). The library builds, starts and stops it; take_record serves the library's
// close on host threads.
//
// Locks: the play records are touched only under the client lock (taken unless the client is
// shutting down, in which case the thread ends); the metadata lookup takes the database lock
// inside it. The ring itself is not locked. read_index_, last_report_ms_ and
// last_progress_seconds_ belong to the thread.
#ifndef CRATEWAY_EVENTS_ANALYTICS_THREAD_H
#define CRATEWAY_EVENTS_ANALYTICS_THREAD_H

#include <cstdint>
#include <memory>

#include <spdlog/logger.h>

#include "db/track_rows.h"
#include "events/play_reporting.h"
#include "events/track_play_event.h"
#include "os/i_thread.h"
#include "os/running_lock.h"

namespace crateway {

class AnalyticsThread final : public IThread {
 public:
  // Sets the ring's counter to 0, so that the writers start again at the record where this
  // thread starts reading. sleep_ms is the pause when the ring is empty while decks report
  // (after an idle spell the thread waits for the next report instead). client_lock guards the
  // play records of play; both must outlive the thread.
  AnalyticsThread(std::shared_ptr<spdlog::logger> logger, const TrackRows& rows,
                  os::RunningLock& client_lock, PlayReporting& play, uint32_t sleep_ms);

  // Takes the first play record of this reader out of the client's list; null for a null
  // reader, when the client is shutting down, or when no record has this reader.
  std::unique_ptr<TrackPlayEvent> take_record(ReaderHandle reader);

 private:
  void run() override;
  void wake_for_stop() override;
  // Waits for the writer of next: one sleep interval while decks report, else until it wakes
  // the thread.
  void wait_for_reports(const PositionRecord& next);
  // False when the client is shutting down.
  bool apply_report(ReaderHandle reader, int32_t position_ms);
  bool update_heartbeat();

  std::shared_ptr<spdlog::logger> logger_;
  const TrackRows& rows_;
  os::RunningLock& client_lock_;
  PlayReporting& play_;
  uint32_t sleep_ms_;
  size_t read_index_ = 0;
  // The ring's first turn waits for a report at once: monotonic time is far past zero.
  uint64_t last_report_ms_ = 0;
  int64_t last_progress_seconds_ = 0;
};

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_ANALYTICS_THREAD_H
