// Records what the library tells a host through the three callbacks of each slot, so tests can
// wait for an event and assert on it. Callbacks arrive on library threads; every access is
// locked. One process-wide recorder, registered with crateway_setCallbacks per slot.
#ifndef CRATEWAY_TESTS_SUPPORT_HOST_RECORDER_H
#define CRATEWAY_TESTS_SUPPORT_HOST_RECORDER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crateway/crateway.h"

namespace crateway::testing {

struct StatusEvent {
  int32_t slot;
  int32_t code;
  std::string text;
};

struct ResultEvent {
  int32_t slot;
  void* user_data;
  void* request;
  int32_t code;
  std::optional<std::string> body;
  std::optional<std::string> next;
  std::optional<std::string> previous;
  int32_t count, per_page, page, pages;
};

struct TrackEvent {
  int32_t slot;
  void* user_data;
  int64_t track_id;
  int32_t code;
  int32_t total;
  int32_t available;
  void* reader;
};

class HostRecorder {
 public:
  static HostRecorder& instance();

  // Registers the recorder's callbacks for slot and forgets earlier events.
  void attach(int32_t slot);
  void clear();

  std::vector<StatusEvent> statuses();
  std::vector<ResultEvent> results();
  std::vector<TrackEvent> tracks();

  // Waits (real time, bounded) for the first event that matches and returns it.
  std::optional<StatusEvent> wait_status(
      std::function<bool(const StatusEvent&)> match,
      std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::optional<StatusEvent> wait_status_code(int32_t slot, int32_t code);
  // Only events recorded after the first `skip` ones count.
  std::optional<StatusEvent> wait_status_code_after(size_t skip, int32_t slot, int32_t code);
  std::optional<ResultEvent> wait_result(
      std::function<bool(const ResultEvent&)> match,
      std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::optional<TrackEvent> wait_track(std::function<bool(const TrackEvent&)> match,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Called from inside a callback, to test what hosts do there.
  std::function<void(const StatusEvent&)> on_status;

 private:
  static void status_callback(int32_t slot, int32_t code, const char* text);
  static void result_callback(int32_t slot, void* user_data, crateway_request* request,
                              int32_t code, const char* body, const char* next,
                              const char* previous, int32_t count, int32_t per_page, int32_t page,
                              int32_t pages);
  static void track_callback(int32_t slot, void* user_data, int64_t track_id, int32_t code,
                             int32_t total, int32_t available, crateway_reader* reader);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StatusEvent> statuses_;
  std::vector<ResultEvent> results_;
  std::vector<TrackEvent> tracks_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_HOST_RECORDER_H
