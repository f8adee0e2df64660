// TrackEvents (see track_events.h).
#include "track_events.h"

#include <utility>

namespace crateway::testing {

ReaderNotification TrackEvents::notification(int64_t track_id) {
  ReaderNotification notification;
  notification.dispatcher = &TrackEvents::dispatch;
  notification.user_data = this;
  notification.track_id = track_id;
  return notification;
}

void TrackEvents::set_probe(std::function<void(const TrackEvent&)> probe) {
  const std::lock_guard<std::mutex> hold(mutex_);
  probe_ = std::move(probe);
}

void TrackEvents::dispatch(Client* /*client*/, void* user_data, int64_t track_id, int32_t code,
                           int32_t total, int32_t available, ReaderHandle reader) {
  static_cast<TrackEvents*>(user_data)->record({track_id, code, total, available, reader});
}

void TrackEvents::record(const TrackEvent& event) {
  std::function<void(const TrackEvent&)> probe;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    probe = probe_;
  }
  if (probe) {
    probe(event);
  }
  const std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(event);
  arrived_.notify_all();
}

std::vector<TrackEvent> TrackEvents::events() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

size_t TrackEvents::size() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return events_.size();
}

std::optional<TrackEvent> TrackEvents::wait_for(
    const std::function<bool(const TrackEvent&)>& matches, size_t from) const {
  std::unique_lock<std::mutex> hold(mutex_);
  std::optional<TrackEvent> found;
  arrived_.wait_for(hold, kPatience, [&] {
    for (size_t index = from; index < events_.size(); ++index) {
      if (matches(events_[index])) {
        found = events_[index];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<TrackEvent> TrackEvents::wait_for_end(int64_t track_id, size_t from) const {
  return wait_for(
      [track_id](const TrackEvent& event) { return event.track_id == track_id && event.code != 1; },
      from);
}

}  // namespace crateway::testing
