/*
 * Collects the status, result and track callbacks of every attached slot into three vectors that
 * tests read or wait on. A callback appends its event under one shared mutex and then notifies one
 * shared condition variable, which wakes waiters of all three kinds to scan their own vector
 * again. Waiters also see events that were recorded before they began to wait, so a test may
 * trigger an action first and wait afterwards.
 */
#include "support/host_recorder.h"

namespace crateway::testing {
namespace {

// Keeps a null pointer apart from an empty string: null gives nullopt, "" gives an engaged
// optional.
std::optional<std::string> copy_text(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// The mutex passed in must be the one that guards events. The predicate runs before the first
// sleep and after each wake-up, rescanning from the oldest event, and a time-out returns nullopt.
// match runs with the mutex held, so it must not call back into the recorder, whose methods lock
// the same non-recursive mutex.
template <typename Event>
std::optional<Event> wait_for(std::mutex& mutex, std::condition_variable& changed,
                              const std::vector<Event>& events,
                              const std::function<bool(const Event&)>& match,
                              std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  std::optional<Event> found;
  changed.wait_for(lock, limit, [&] {
    for (const Event& event : events) {
      if (match(event)) {
        found = event;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace

HostRecorder& HostRecorder::instance() {
  static HostRecorder recorder;
  return recorder;
}

void HostRecorder::attach(int32_t slot) {
  crateway_setCallbacks(slot, &status_callback, &result_callback, &track_callback);
}

// Also drops the hook, so one test's on_status does not carry over to the next. Counts taken
// earlier for wait_status_code_after no longer fit the emptied vector.
void HostRecorder::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  statuses_.clear();
  results_.clear();
  tracks_.clear();
  on_status = nullptr;
}

// Returns a copy made under the lock, so the caller can iterate while callbacks go on appending.
std::vector<StatusEvent> HostRecorder::statuses() {
  std::lock_guard<std::mutex> guard(mutex_);
  return statuses_;
}

std::vector<ResultEvent> HostRecorder::results() {
  std::lock_guard<std::mutex> guard(mutex_);
  return results_;
}

std::vector<TrackEvent> HostRecorder::tracks() {
  std::lock_guard<std::mutex> guard(mutex_);
  return tracks_;
}

std::optional<StatusEvent> HostRecorder::wait_status(std::function<bool(const StatusEvent&)> match,
                                                     std::chrono::milliseconds limit) {
  return wait_for(mutex_, changed_, statuses_, match, limit);
}

std::optional<StatusEvent> HostRecorder::wait_status_code(int32_t slot, int32_t code) {
  return wait_status([=](const StatusEvent& e) { return e.slot == slot && e.code == code; });
}

// skip is a position in the list shared by all slots, not a count for this slot. With skip 3 and
// five statuses recorded, indexes 3 and 4 are checked at once; with only three recorded, the wait
// lasts until a new one matches or 20 seconds pass.
std::optional<StatusEvent> HostRecorder::wait_status_code_after(size_t skip, int32_t slot,
                                                                int32_t code) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<StatusEvent> found;
  changed_.wait_for(lock, std::chrono::seconds(20), [&] {
    for (size_t i = skip; i < statuses_.size(); ++i) {
      if (statuses_[i].slot == slot && statuses_[i].code == code) {
        found = statuses_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<ResultEvent> HostRecorder::wait_result(std::function<bool(const ResultEvent&)> match,
                                                     std::chrono::milliseconds limit) {
  return wait_for(mutex_, changed_, results_, match, limit);
}

std::optional<TrackEvent> HostRecorder::wait_track(std::function<bool(const TrackEvent&)> match,
                                                   std::chrono::milliseconds limit) {
  return wait_for(mutex_, changed_, tracks_, match, limit);
}

void HostRecorder::status_callback(int32_t slot, int32_t code, const char* text) {
  HostRecorder& self = instance();
  StatusEvent event{slot, code, text ? text : ""};
  // The hook is copied under the lock but run after its release, so it may itself call statuses()
  // or clear() without deadlock. Waiters are notified first and may continue before the hook has
  // finished.
  std::function<void(const StatusEvent&)> hook;
  {
    std::lock_guard<std::mutex> guard(self.mutex_);
    self.statuses_.push_back(event);
    hook = self.on_status;
  }
  self.changed_.notify_all();
  if (hook) {
    hook(event);
  }
}

void HostRecorder::result_callback(int32_t slot, void* user_data, crateway_request* request,
                                   int32_t code, const char* body, const char* next,
                                   const char* previous, int32_t count, int32_t per_page,
                                   int32_t page, int32_t pages) {
  HostRecorder& self = instance();
  {
    std::lock_guard<std::mutex> guard(self.mutex_);
    // The three texts are copied, while user_data and request stay plain pointers for tests to
    // compare.
    self.results_.push_back(ResultEvent{slot, user_data, request, code, copy_text(body),
                                        copy_text(next), copy_text(previous), count, per_page, page,
                                        pages});
  }
  self.changed_.notify_all();
}

void HostRecorder::track_callback(int32_t slot, void* user_data, int64_t track_id, int32_t code,
                                  int32_t total, int32_t available, crateway_reader* reader) {
  HostRecorder& self = instance();
  {
    std::lock_guard<std::mutex> guard(self.mutex_);
    self.tracks_.push_back(TrackEvent{slot, user_data, track_id, code, total, available, reader});
  }
  self.changed_.notify_all();
}

}  // namespace crateway::testing
