// What the reference service saw of a client's connections, for the tests of kept connections:
// the connection of each request, and a bounded wait for a connection to be closed (the service
// notices a close on its own connection thread, a moment after the client made it).
#ifndef CRATEWAY_TESTS_NET_SERVICE_CONNECTIONS_H
#define CRATEWAY_TESTS_NET_SERVICE_CONNECTIONS_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "devservice/dev_service.h"

namespace crateway::testing {

// The connection each request came on, in the order of the requests.
inline std::vector<uint64_t> connections_of(
    const std::vector<devservice::ReceivedRequest>& requests) {
  std::vector<uint64_t> ids;
  for (const auto& request : requests) {
    ids.push_back(request.connection);
  }
  return ids;
}

// Whether the service sees connection `id` closed within two seconds (real time).
inline bool closed_soon(const devservice::DevService& service, uint64_t id) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const auto all = service.connections();
    const auto found = std::find_if(all.begin(), all.end(),
                                    [id](const auto& connection) { return connection.id == id; });
    if (found == all.end() || !found->open) {
      return true;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_NET_SERVICE_CONNECTIONS_H
