// TrackEvents: stands in for the host's track callback behind the store's reader notification.
// It records every notification that reaches it (on request threads or the test's own) in an
// event log of the host harness, lets a test wait for one with a generous real-time limit, and
// can run a probe on the notifying thread at the moment of a notification.
#ifndef CRATEWAY_TESTS_STORE_TRACK_EVENTS_H
#define CRATEWAY_TESTS_STORE_TRACK_EVENTS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "host_harness/event_log.h"
#include "vocabulary/host_targets.h"

namespace crateway::testing {

struct TrackEvent {
  int64_t track_id = 0;
  int32_t code = 0;
  int32_t total = 0;
  int32_t available = 0;
  ReaderHandle reader = ReaderHandle::none;
};

class TrackEvents {
 public:
  static constexpr std::chrono::seconds kPatience{60};

  // A notification that reports here for track_id.
  ReaderNotification notification(int64_t track_id);

  // Runs on the notifying thread for every later notification, before it is recorded.
  void set_probe(std::function<void(const TrackEvent&)> probe) { log_.set_hook(std::move(probe)); }

  std::vector<TrackEvent> events() const { return log_.events(); }
  size_t size() const { return log_.size(); }
  // The first event from index `from` on (in arrival order) that matches, waiting for it.
  std::optional<TrackEvent> wait_for(const std::function<bool(const TrackEvent&)>& matches,
                                     size_t from = 0) const;
  // The first event of the track from index `from` on that is not progress: how its load (or
  // its refusal) ended.
  std::optional<TrackEvent> wait_for_end(int64_t track_id, size_t from = 0) const;

 private:
  static void dispatch(Client* client, void* user_data, int64_t track_id, int32_t code,
                       int32_t total, int32_t available, ReaderHandle reader);

  harness::EventLog<TrackEvent> log_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_STORE_TRACK_EVENTS_H
