// What the plug-in reports to the demo host, queued so the tour can wait for the next event of
// a kind. Callbacks arrive on the plug-in's threads; the queue is locked. A callback only
// records and returns, as a host must never block the library's threads.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_HOST_EVENTS_H
#define CRATEWAY_TOOLS_DEMO_HOST_HOST_EVENTS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "crateway/crateway.h"

namespace demo {

struct StatusEvent {
  int32_t code;
  std::string text;
};

struct ResultEvent {
  void* user_data;
  int32_t code;
  std::string body;
  std::string next;
  int32_t count, per_page, page, pages;
  bool from_local_copy;  // answered by the library itself: no request handle
};

struct TrackEvent {
  void* user_data;
  int64_t track_id;
  int32_t code;
  int32_t total;
  int32_t available;
  crateway_reader* reader;
};

class HostEvents {
 public:
  static HostEvents& instance();
  static void status(int32_t slot, int32_t code, const char* text);
  static void result(int32_t slot, void* user_data, crateway_request* request, int32_t code,
                     const char* body, const char* next, const char* previous, int32_t count,
                     int32_t per_page, int32_t page, int32_t pages);
  static void track(int32_t slot, void* user_data, int64_t track_id, int32_t code, int32_t total,
                    int32_t available, crateway_reader* reader);

  // Takes the oldest queued event of that kind, waiting up to `limit` for one.
  std::optional<StatusEvent> next_status(std::chrono::milliseconds limit);
  std::optional<ResultEvent> next_result(std::chrono::milliseconds limit);
  std::optional<TrackEvent> next_track(std::chrono::milliseconds limit);

 private:
  template <typename Event>
  std::optional<Event> take(std::deque<Event>& queue, std::chrono::milliseconds limit);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StatusEvent> statuses_;
  std::deque<ResultEvent> results_;
  std::deque<TrackEvent> tracks_;
};

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_HOST_EVENTS_H
