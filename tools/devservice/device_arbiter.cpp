// DeviceArbiter: see device_arbiter.h. Every public method takes mutex_.
#include "device_arbiter.h"

namespace crateway::devservice {

// Lets the device whose heartbeat was last accepted keep its user until window_ has passed, and
// records each heartbeat with its answer. The check sits in held_by_another_locked because
// std::mutex is not recursive and heartbeat must judge and take the hold under one lock. A refused
// heartbeat leaves the holder's time alone, so a rival neither takes over nor prolongs the hold.
int DeviceArbiter::heartbeat(int64_t user_id, const std::string& device_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool refused = held_by_another_locked(user_id, device_id);
  if (!refused) {
    holders_[user_id] = {device_id, std::chrono::steady_clock::now()};
  }
  const int status = refused ? 409 : 200;
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  log_.push_back({user_id, device_id, static_cast<int64_t>(now_ms), status});
  if (log_.size() > kLogCapacity) {
    log_.pop_front();
  }
  return status;
}

bool DeviceArbiter::held_by_another(int64_t user_id, const std::string& device_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_by_another_locked(user_id, device_id);
}

bool DeviceArbiter::held_by_another_locked(int64_t user_id, const std::string& device_id) const {
  const auto it = holders_.find(user_id);
  // With the default window, a rival is refused 4999 ms after the holder's last heartbeat and let
  // through at 5000 ms.
  return it != holders_.end() && it->second.device_id != device_id &&
         std::chrono::steady_clock::now() - it->second.last_heartbeat < window_;
}

void DeviceArbiter::set_window(std::chrono::milliseconds window) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = window;
}

std::vector<Heartbeat> DeviceArbiter::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {log_.begin(), log_.end()};
}

}  // namespace crateway::devservice
