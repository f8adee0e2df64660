// ConnectionLog: every connection the service accepted, numbered in accept order, with the
// requests it carried, whether it is still open and whether its TLS handshake resumed a session,
// so that tests can assert how a client reuses connections. It outlives the listeners (refusing
// connections and listening again keeps the numbering). Written by the answer threads, read by
// test threads; guarded by mutex_.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_CONNECTION_LOG_H
#define CRATEWAY_TOOLS_DEVSERVICE_CONNECTION_LOG_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "dev_service.h"

namespace crateway::devservice {

class ConnectionLog {
 public:
  // The demo runs for hours: only the newest records are kept.
  static constexpr size_t kCapacity = 10000;

  // A new open connection; its id.
  uint64_t opened();
  void handshake_resumed(uint64_t id);
  void request_received(uint64_t id);
  void closed(uint64_t id);
  std::vector<AcceptedConnection> entries() const;

 private:
  // The record of id, or null when it is no longer kept. REQUIRES: mutex_ is held.
  AcceptedConnection* find(uint64_t id);

  mutable std::mutex mutex_;
  std::deque<AcceptedConnection> entries_;  // ids ascending without gaps; guarded by mutex_
  uint64_t last_id_ = 0;                    // guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_CONNECTION_LOG_H
