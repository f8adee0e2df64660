// What the host benchmarks drive the library with: the reference service in this process with
// every environment of the library pointed at it, the host's three callbacks recording what the
// library reports per slot, and a login through the C entry points as a host performs it.
//
// The callbacks run on the library's threads; every recorded field is guarded by the
// recorder's mutex, and waiting happens on its condition variable.
#ifndef CRATEWAY_BENCH_HOST_HOST_SESSION_H
#define CRATEWAY_BENCH_HOST_HOST_SESSION_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crateway/crateway.h"
#include "devservice/dev_service.h"

namespace crateway::bench {

using Clock = std::chrono::steady_clock;

class HostService {
 public:
  static HostService& instance();
  ~HostService();

  devservice::DevService& service() { return *service_; }

 private:
  HostService();
  std::string state_folder_;
  std::unique_ptr<devservice::DevService> service_;
};

// One deck's open track as the track callback reported it.
struct TrackWatch {
  Clock::time_point first_readable{};  // first report with readable bytes
  Clock::time_point end{};
  int32_t end_code = -1;  // -1 while loading
  int32_t available = 0;
};

class HostRecorder {
 public:
  static HostRecorder& instance();

  // Registers the recorder's callbacks for slot and forgets what it saw there.
  void attach(int32_t slot);
  // Waits (bounded) for a status code after the first `seen` statuses of slot; its text.
  std::optional<std::string> wait_status(int32_t slot, size_t seen, int32_t code);
  size_t status_count(int32_t slot);
  Clock::time_point status_time(int32_t slot, size_t index);

  // Starts watching a track of slot; the watch is the track callback's user data.
  TrackWatch* watch(int32_t slot);
  bool wait_track_end(TrackWatch* watch, std::chrono::seconds limit);
  bool wait_first_readable(TrackWatch* watch, std::chrono::seconds limit);

 private:
  struct Status {
    int32_t code;
    std::string text;
    Clock::time_point time;
  };
  static void on_status(int32_t slot, int32_t code, const char* text);
  static void on_result(int32_t, void*, crateway_request*, int32_t, const char*, const char*,
                        const char*, int32_t, int32_t, int32_t, int32_t) {}
  static void on_track(int32_t slot, void* user_data, int64_t track_id, int32_t code, int32_t total,
                       int32_t available, crateway_reader* reader);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Status> statuses_[4];
  std::vector<std::unique_ptr<TrackWatch>> watches_[4];
};

// A fresh folder under the system's temporary folder, and its removal.
std::string make_temporary_folder(const std::string& prefix);
void remove_folder(const std::string& folder);

// crateway_init of slot on data_folder with the reference service's client id; 0 on success.
int32_t init_slot(int32_t slot, const std::string& data_folder);

// A first login: init, the authorisation URL approved as the browser would, crateway_login with
// the code, until "Login success.".
bool log_in(int32_t slot, const std::string& data_folder, int64_t user);

}  // namespace crateway::bench

#endif  // CRATEWAY_BENCH_HOST_HOST_SESSION_H
