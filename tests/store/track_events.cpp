// TrackEvents (see track_events.h).
#include "track_events.h"

namespace crateway::testing {

ReaderNotification TrackEvents::notification(int64_t track_id) {
  ReaderNotification notification;
  notification.dispatcher = &TrackEvents::dispatch;
  // The notification carries a bare pointer to this object, which must therefore outlive any store
  // that may still report. In StoreFixture it does, being declared before store_.
  notification.user_data = this;
  notification.track_id = track_id;
  return notification;
}

// Static, so that it fits a plain function pointer; user_data leads back to the recorder.
void TrackEvents::dispatch(Client* /*client*/, void* user_data, int64_t track_id, int32_t code,
                           int32_t total, int32_t available, ReaderHandle reader) {
  static_cast<TrackEvents*>(user_data)->log_.append({track_id, code, total, available, reader});
}

std::optional<TrackEvent> TrackEvents::wait_for(
    const std::function<bool(const TrackEvent&)>& matches, size_t from) const {
  return log_.wait_for(matches, kPatience, from);
}

std::optional<TrackEvent> TrackEvents::wait_for_end(int64_t track_id, size_t from) const {
  // Skips progress (code 1), so success and failure both end the wait. The result is empty after
  // kPatience.
  return wait_for(
      [track_id](const TrackEvent& event) { return event.track_id == track_id && event.code != 1; },
      from);
}

}  // namespace crateway::testing
