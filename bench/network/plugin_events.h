// What the plug-in reports to the benchmark host through its three callbacks (login statuses,
// query results, track progress), with the moment each arrived, and the waits for them. The
// callbacks run on the library's threads; every recorded field is guarded by mutex_, and the
// main thread waits on changed_. One slot is enough for the benchmark.
#ifndef CRATEWAY_BENCH_NETWORK_PLUGIN_EVENTS_H
#define CRATEWAY_BENCH_NETWORK_PLUGIN_EVENTS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin_library.h"

namespace crateway::network_bench {

using Clock = std::chrono::steady_clock;

struct Status {
  int32_t code = -1;
  std::string text;
  Clock::time_point time{};
};

// One open track as the track callback reported it; its address is the callback's user data.
struct TrackWatch {
  Clock::time_point first_readable{};  // the first report of readable bytes
  Clock::time_point end{};
  int32_t end_code = -1;  // -1 while loading
};

// One query; its address is the result callback's user data.
struct QueryWatch {
  Clock::time_point end{};
  int32_t code = -1;  // -1 until the result arrived
};

class PluginEvents {
 public:
  static PluginEvents& instance();

  // Registers the callbacks of slot.
  void attach(const PluginLibrary& plugin, int32_t slot);

  size_t status_count();
  // The first status of that code after the first `seen`, waiting up to limit for it.
  std::optional<Status> wait_status(size_t seen, int32_t code, std::chrono::seconds limit);

  TrackWatch* watch_track();
  bool wait_first_readable(TrackWatch* watch, std::chrono::seconds limit);
  // Whether the track ended complete within limit.
  bool wait_track_complete(TrackWatch* watch, std::chrono::seconds limit);

  QueryWatch* watch_query();
  // Whether a result with code 0 arrived within limit.
  bool wait_query(QueryWatch* watch, std::chrono::seconds limit);

 private:
  PluginEvents() = default;

  static void on_status(int32_t slot, int32_t code, const char* text);
  static void on_result(int32_t slot, void* user_data, crateway_request* request, int32_t code,
                        const char* body, const char* next, const char* previous, int32_t count,
                        int32_t per_page, int32_t page, int32_t pages);
  static void on_track(int32_t slot, void* user_data, int64_t track_id, int32_t code, int32_t total,
                       int32_t available, crateway_reader* reader);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Status> statuses_;                      // guarded by mutex_
  std::vector<std::unique_ptr<TrackWatch>> tracks_;   // guarded by mutex_
  std::vector<std::unique_ptr<QueryWatch>> queries_;  // guarded by mutex_
};

}  // namespace crateway::network_bench

#endif  // CRATEWAY_BENCH_NETWORK_PLUGIN_EVENTS_H
