// The plug-in's callbacks during an interactive session. They only record and return, as a host
// must never block the library's threads: statuses and results are queued for the prompt, which
// takes them between commands; track callbacks update the deck model. Callbacks arrive on the
// plug-in's threads (or inside the host's own calls); the queues have their own lock, the
// model its own, and neither is held while calling the plug-in.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_SESSION_INBOX_H
#define CRATEWAY_TOOLS_DEMO_HOST_SESSION_INBOX_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crateway/crateway.h"
#include "deck_model.h"

namespace demo {

struct StatusNotice {
  int32_t code;
  std::string text;
};

struct QueryAnswer {
  void* user_data;
  int32_t code;
  std::string body;  // empty when the plug-in passed none
  std::string next;
  std::string previous;
  int32_t count, page, pages;
  bool from_local_copy;  // answered by the library itself: no request handle
};

class SessionInbox {
 public:
  // Lives until the process ends: the plug-in's threads may still report after crateway_close.
  static SessionInbox& instance();

  static void status(int32_t slot, int32_t code, const char* text);
  static void result(int32_t slot, void* user_data, crateway_request* request, int32_t code,
                     const char* body, const char* next, const char* previous, int32_t count,
                     int32_t per_page, int32_t page, int32_t pages);
  static void track(int32_t slot, void* user_data, int64_t track_id, int32_t code, int32_t total,
                    int32_t available, crateway_reader* reader);

  DeckModel& decks() { return decks_; }

  // The oldest status not yet taken, waiting up to `limit` for one.
  std::optional<StatusNotice> next_status(std::chrono::milliseconds limit);
  // The answer tagged user_data, waiting up to `limit`; answers to earlier, abandoned
  // questions are dropped on the way.
  std::optional<QueryAnswer> answer_to(void* user_data, std::chrono::milliseconds limit);

 private:
  SessionInbox() = default;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StatusNotice> statuses_;
  std::deque<QueryAnswer> answers_;
  DeckModel decks_;
};

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_SESSION_INBOX_H
