// RequestLog: every request the service received, oldest first, for tests to assert on exactly
// what a client sent. Written by the answer threads, read by test threads; guarded by mutex_.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_REQUEST_LOG_H
#define CRATEWAY_TOOLS_DEVSERVICE_REQUEST_LOG_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "dev_service.h"

namespace crateway::devservice {

class RequestLog {
 public:
  // The demo runs for hours: only the newest entries are kept.
  static constexpr size_t kCapacity = 10000;

  void add(ReceivedRequest request);
  std::vector<ReceivedRequest> entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<ReceivedRequest> entries_;  // guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_REQUEST_LOG_H
