// RequestLog: see request_log.h. Every method takes mutex_.
#include "request_log.h"

#include <utility>

namespace crateway::devservice {

// Holds a bounded queue: add appends at the back and drops the oldest entry once there are more
// than kCapacity, while entries returns a copy that later requests do not change.
void RequestLog::add(ReceivedRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(request));
  if (entries_.size() > kCapacity) {
    entries_.pop_front();
  }
}

std::vector<ReceivedRequest> RequestLog::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void RequestLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace crateway::devservice
