// How the client's requests go out and their answers come in: the count of requests in flight,
// the session each request is made for, the opening of every answer handler, the end of a
// session, and the release of the client lock around calls that wait for threads which take
// it. The login flow, the catalogue and the heartbeat use them; senders hold the client lock,
// answer handlers run on request threads and take it here.
//
// Every request made for a login carries a RequestStamp to its answer, and every answer
// handler opens its answer here: an answer whose session has ended no longer counts, and its
// handler changes nothing of the client (state, credentials, Authorization value, local
// copies, status reports); at most it gives its own caller the final report the interface
// promises.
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
#include "client/session_generation.h"
#include "net/api_request.h"
#include "net/api_response.h"

namespace crateway {

// What a request made for a login carries to its answer: the client, and the session the
// request was made in.
struct RequestStamp {
  ClientState* state = nullptr;
  SessionGeneration session;
};

// The stamp of a request made now. REQUIRES: the client lock is held.
RequestStamp stamp_request(ClientState& state);

// Counts the request in flight and hands it to the request layer, whose answer reaches
// callback with context. REQUIRES: the client lock is held.
void send_request(ClientState& state, const ApiRequest& request, ApiCallback callback,
                  void* context);

// Sends a request whose handler needs nothing but the stamp: its context is a stamp of its
// own, which open_stamped_answer takes back at the final call. REQUIRES: the client lock is
// held.
void send_stamped_request(ClientState& state, const ApiRequest& request, ApiCallback callback);

// A final answer, opened: the client lock, taken with the request counted answered, and
// whether the answer still counts (its session is the client's current one).
struct OpenedAnswer {
  ClientLock lock;
  bool counts = false;
};

// The opening of an answer handler: nothing for a progress notification, nor when the client is
// shutting down (the handler then leaves the state alone); otherwise the opened answer.
std::optional<OpenedAnswer> open_answer(const RequestStamp& stamp, const ApiResponse& response);

// The opening of a handler that reports nothing for an answer that no longer counts: the lock
// only for an answer that counts.
std::optional<ClientLock> open_current_answer(const RequestStamp& stamp,
                                              const ApiResponse& response);

// open_current_answer for a request sent with send_stamped_request; frees the stamp at the
// final call.
std::optional<ClientLock> open_stamped_answer(void* context, const ApiResponse& response);

// Whether session is still the client's current one. REQUIRES: the client lock is held.
bool is_current_session(const ClientState& state, SessionGeneration session);

// Ends the current session and begins the next: the answers of its requests no longer count,
// the request waiting for its refresh is answered "Login required.", the Authorization value
// is forgotten (the next request carries none) and no kept connection serves the next
// session. REQUIRES: the client lock is held.
void end_session(ClientState& state);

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
