// How the client's requests go out and their answers come in: the count of requests in flight,
// the opening of every answer handler, and the release of the client lock around calls that
// wait for threads which take it. The login flow, the catalogue and the heartbeat use them;
// senders hold the client lock, answer handlers run on request threads and take it here.
//
// in_flight (guarded by the client lock) counts the requests sent and not yet answered, and the
// stretches in which the lock is released while a request thread works on the state: the
// worker frees the state only once it has dropped to zero after the shutdown, woken by the
// request book's condition.
#ifndef CRATEWAY_CLIENT_REQUESTS_H
#define CRATEWAY_CLIENT_REQUESTS_H

#include <optional>
#include <utility>

#include "client/client.h"
#include "net/api_request.h"
#include "net/api_response.h"

namespace crateway {

// Counts the request in flight and hands it to the request layer, whose answer reaches
// callback with context. REQUIRES: the client lock is held.
void send_request(ClientState& state, const ApiRequest& request, ApiCallback callback,
                  void* context);

// The opening of an answer handler: nothing for a progress notification; for the final call the
// client lock, taken with the request counted answered, or nothing when the client is shutting
// down (the handler then leaves the state alone).
std::optional<ClientLock> open_answer(ClientState& state, const ApiResponse& response);

// Counts a request answered, or a stretch with the lock released ended, and wakes the final
// clean-up when the client shuts down. REQUIRES: the client lock is held.
void count_answered(ClientState& state);

// Runs body with the client lock released, counted in flight so that the state outlives it, and
// takes the lock again; nothing when the client began shutting down meanwhile.
template <typename Body>
std::optional<ClientLock> run_with_lock_released(ClientState& state, ClientLock lock, Body&& body) {
  ++state.requests.in_flight;
  lock.unlock();
  std::forward<Body>(body)();
  lock.lock();
  count_answered(state);
  if (state.lock.shutting_down.load()) {
    return std::nullopt;
  }
  return lock;
}

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_REQUESTS_H
