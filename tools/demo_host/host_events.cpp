/*
 * Turns callbacks from the plug-in's threads into events that another thread can wait for. Each
 * callback copies its texts into an event and appends it to the queue of its kind; the next_
 * methods share take, which removes the oldest one or gives up at the limit. All three queues
 * share one mutex and one condition variable, and they grow until someone takes from them.
 */
#include "host_events.h"

namespace demo {

// The callbacks are static and receive no object, so they find the queues here. Initialisation of
// a local static is thread-safe in C++.
HostEvents& HostEvents::instance() {
  static HostEvents events;
  return events;
}

void HostEvents::status(int32_t, int32_t code, const char* text) {
  HostEvents& self = instance();
  std::lock_guard<std::mutex> guard(self.mutex_);
  self.statuses_.push_back({code, text ? text : ""});
  // Wakes everyone because waiters for all kinds share the variable; waking a single one could
  // pick a thread waiting on another queue.
  self.changed_.notify_all();
}

void HostEvents::result(int32_t, void* user_data, crateway_request* request, int32_t code,
                        const char* body, const char* next, const char*, int32_t count,
                        int32_t per_page, int32_t page, int32_t pages) {
  HostEvents& self = instance();
  std::lock_guard<std::mutex> guard(self.mutex_);
  self.results_.push_back({user_data, code, body ? body : "", next ? next : "", count, per_page,
                           page, pages, request == nullptr});
  self.changed_.notify_all();
}

void HostEvents::track(int32_t, void* user_data, int64_t track_id, int32_t code, int32_t total,
                       int32_t available, crateway_reader* reader) {
  HostEvents& self = instance();
  std::lock_guard<std::mutex> guard(self.mutex_);
  self.tracks_.push_back({user_data, track_id, code, total, available, reader});
  self.changed_.notify_all();
}

template <typename Event>
std::optional<Event> HostEvents::take(std::deque<Event>& queue, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before waiting, so a queued event is returned at once even with a zero
  // limit.
  if (!changed_.wait_for(lock, limit, [&] { return !queue.empty(); })) {
    return std::nullopt;
  }
  Event event = queue.front();
  queue.pop_front();
  return event;
}

std::optional<StatusEvent> HostEvents::next_status(std::chrono::milliseconds limit) {
  return take(statuses_, limit);
}
std::optional<ResultEvent> HostEvents::next_result(std::chrono::milliseconds limit) {
  return take(results_, limit);
}
std::optional<TrackEvent> HostEvents::next_track(std::chrono::milliseconds limit) {
  return take(tracks_, limit);
}

}  // namespace demo
