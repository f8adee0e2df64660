// DeviceArbiter: which device of a user is playing. A device that sends a heartbeat holds its
// user for the device window (5 s unless set); meanwhile heartbeats and download locations of
// the user's other devices are answered 409. The heartbeat and download endpoints ask it from
// answer threads, tests read its log; guarded by mutex_. Time is the real monotonic clock: the
// clients' driven clocks do not reach into the service.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_DEVICE_ARBITER_H
#define CRATEWAY_TOOLS_DEVSERVICE_DEVICE_ARBITER_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dev_service.h"

namespace crateway::devservice {

class DeviceArbiter {
 public:
  static constexpr size_t kLogCapacity = 1000;

  // Judges and logs a heartbeat: 200 (the device now holds the user) or 409.
  int heartbeat(int64_t user_id, const std::string& device_id);
  // Whether a device other than device_id holds the user.
  bool held_by_another(int64_t user_id, const std::string& device_id) const;

  void set_window(std::chrono::milliseconds window);
  std::vector<Heartbeat> log() const;

 private:
  struct Holder {
    std::string device_id;
    std::chrono::steady_clock::time_point last_heartbeat;
  };

  // REQUIRES: mutex_ is held.
  bool held_by_another_locked(int64_t user_id, const std::string& device_id) const;

  mutable std::mutex mutex_;
  std::chrono::milliseconds window_{5000};  // guarded by mutex_
  std::map<int64_t, Holder> holders_;       // by user id; guarded by mutex_
  std::deque<Heartbeat> log_;               // guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_DEVICE_ARBITER_H
