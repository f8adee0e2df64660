// HostRecorder: the three callbacks of a host, registered for any slot, recording what the
// plug-in reports (copied, since its texts live only during the call) so that host code can
// wait for a notification and look at it. One recorder per process, since a status callback
// carries no context of its own; it lives until the process ends, because the plug-in's
// threads may still report after crateway_close.
//
// Callbacks run on the plug-in's threads, or on the caller's when an outcome is known at once;
// each one runs the host's hook for its kind, if one is set, and appends to its log (each log
// has its own lock). Waits and snapshots may be called from any thread.
#ifndef CRATEWAY_TOOLS_HOST_HARNESS_HOST_RECORDER_H
#define CRATEWAY_TOOLS_HOST_HARNESS_HOST_RECORDER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crateway/crateway.h"
#include "host_harness/entry_points.h"
#include "host_harness/event_log.h"

namespace crateway::harness {

struct StatusEvent {
  int32_t slot = 0;
  int32_t code = 0;
  std::string text;
  std::chrono::steady_clock::time_point time{};  // when the callback ran
};

struct ResultEvent {
  int32_t slot = 0;
  void* user_data = nullptr;
  crateway_request* request = nullptr;  // null for an answer the library gave from its own files
  int32_t code = 0;
  std::optional<std::string> body;  // nothing when the plug-in passed a null text
  std::optional<std::string> next;
  std::optional<std::string> previous;
  int32_t count = 0;
  int32_t per_page = 0;
  int32_t page = 0;
  int32_t pages = 0;
  std::chrono::steady_clock::time_point time{};  // when the callback ran

  // An offline answer (a local playlist copy, the locker) comes from the library's own files.
  bool answered_locally() const { return request == nullptr; }
};

struct TrackEvent {
  int32_t slot = 0;
  void* user_data = nullptr;
  int64_t track_id = 0;
  int32_t code = 0;
  int32_t total = 0;
  int32_t available = 0;
  crateway_reader* reader = nullptr;
  std::chrono::steady_clock::time_point time{};  // when the callback ran
};

class HostRecorder {
 public:
  // How long a wait lasts by default: far beyond any answer of the loopback service.
  static constexpr std::chrono::seconds kPatience{20};
  static constexpr std::chrono::seconds kTrackPatience{30};

  static HostRecorder& instance();

  // Registers the recorder's three callbacks for slot through the plug-in's table; returns what
  // crateway_setCallbacks returned (the slot, or CRATEWAY_BAD_ARGUMENT).
  int32_t attach(const EntryPoints& plugin, int32_t slot) const;
  // Forgets every recorded event and both hooks.
  void clear();

  std::vector<StatusEvent> statuses() const { return statuses_.events(); }
  std::vector<ResultEvent> results() const { return results_.events(); }
  std::vector<TrackEvent> tracks() const { return tracks_.events(); }

  // The logs themselves, for positions and cursors.
  const EventLog<StatusEvent>& status_log() const { return statuses_; }
  const EventLog<ResultEvent>& result_log() const { return results_; }
  const EventLog<TrackEvent>& track_log() const { return tracks_; }

  // The first event at position `from` or later that matches, waiting up to `limit`.
  std::optional<StatusEvent> wait_status(const EventLog<StatusEvent>::Match& match,
                                         std::chrono::milliseconds limit = kPatience,
                                         size_t from = 0) const;
  std::optional<StatusEvent> wait_status_code(int32_t slot, int32_t code, size_t from = 0) const;
  std::optional<ResultEvent> wait_result(const EventLog<ResultEvent>::Match& match,
                                         std::chrono::milliseconds limit = kPatience,
                                         size_t from = 0) const;
  std::optional<TrackEvent> wait_track(const EventLog<TrackEvent>::Match& match,
                                       std::chrono::milliseconds limit = kTrackPatience,
                                       size_t from = 0) const;

  // Run on the callback's thread as each status or track event arrives: for what a host must
  // do at once (stop its decks, follow a download). A hook must not block.
  void set_status_hook(std::function<void(const StatusEvent&)> hook) {
    statuses_.set_hook(std::move(hook));
  }
  void set_track_hook(std::function<void(const TrackEvent&)> hook) {
    tracks_.set_hook(std::move(hook));
  }

 private:
  HostRecorder() = default;

  static void status_callback(int32_t slot, int32_t code, const char* text);
  static void result_callback(int32_t slot, void* user_data, crateway_request* request,
                              int32_t code, const char* body, const char* next,
                              const char* previous, int32_t count, int32_t per_page, int32_t page,
                              int32_t pages);
  static void track_callback(int32_t slot, void* user_data, int64_t track_id, int32_t code,
                             int32_t total, int32_t available, crateway_reader* reader);

  EventLog<StatusEvent> statuses_;
  EventLog<ResultEvent> results_;
  EventLog<TrackEvent> tracks_;
};

}  // namespace crateway::harness

#endif  // CRATEWAY_TOOLS_HOST_HARNESS_HOST_RECORDER_H
