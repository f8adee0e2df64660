// The interactive session's callbacks: see session_inbox.h.
#include "session_inbox.h"

namespace demo {

SessionInbox& SessionInbox::instance() {
  static SessionInbox inbox;
  return inbox;
}

void SessionInbox::status(int32_t, int32_t code, const char* text) {
  SessionInbox& self = instance();
  if (code == CRATEWAY_STATUS_STOP_PLAYBACK) {
    // Stops the decks on the calling thread, before the notice is queued, so playback does not
    // wait for the prompt to read it; the queue lock is not yet held.
    self.decks_.stop_all();
  }
  std::lock_guard<std::mutex> guard(self.mutex_);
  self.statuses_.push_back({code, text ? text : ""});
  self.changed_.notify_all();
}

void SessionInbox::result(int32_t, void* user_data, crateway_request* request, int32_t code,
                          const char* body, const char* next, const char* previous, int32_t count,
                          int32_t, int32_t page, int32_t pages) {
  SessionInbox& self = instance();
  std::lock_guard<std::mutex> guard(self.mutex_);
  self.answers_.push_back({user_data, code, body ? body : "", next ? next : "",
                           previous ? previous : "", count, page, pages, request == nullptr});
  self.changed_.notify_all();
}

void SessionInbox::track(int32_t, void* user_data, int64_t track_id, int32_t code, int32_t total,
                         int32_t available, crateway_reader*) {
  instance().decks_.record_load(user_data, track_id, code, total, available);
}

std::optional<StatusNotice> SessionInbox::next_status(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate matters because results signal the same condition, and because a status may have
  // been queued before the wait began.
  if (!changed_.wait_for(lock, limit, [this] { return !statuses_.empty(); })) {
    return std::nullopt;
  }
  StatusNotice notice = std::move(statuses_.front());
  statuses_.pop_front();
  return notice;
}

std::optional<QueryAnswer> SessionInbox::answer_to(void* user_data,
                                                   std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // One fixed deadline for the whole call: statuses and foreign answers also wake this wait, and a
  // fresh limit each time would stretch it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (!answers_.empty()) {
      QueryAnswer answer = std::move(answers_.front());
      answers_.pop_front();
      if (answer.user_data == user_data) {
        return answer;
      }
    }
    // An answer may slip in just as the wait times out, so a non-empty queue gets one more pass;
    // if nothing there matches, the next wait times out at once.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && answers_.empty()) {
      return std::nullopt;
    }
  }
}

}  // namespace demo
