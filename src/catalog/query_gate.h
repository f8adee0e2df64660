// The gate in front of every catalogue request (crateway_query, the playlist requests) and the
// handler of their answers: refusals while nobody is logged in, paged answers, the hand-over of
// a new Authorization value, and the transparent token refresh on a 401.
//
// The gate runs on the calling thread (a host thread, or the worker for the playlist upkeep)
// and takes the client lock itself; answer handlers run on request threads and take it too.
// Result functions are called with the client lock held.
#ifndef CRATEWAY_CATALOG_QUERY_GATE_H
#define CRATEWAY_CATALOG_QUERY_GATE_H

#include <memory>

#include "api/vocabulary/host_targets.h"
#include "net/api_request.h"
#include "net/api_response.h"

namespace crateway {

struct ClientState;

// One request in flight, from the gate to the end of its answer handler (or held as the
// client's pending_request while a token refresh runs).
struct QueryContext {
  QueryContext() = default;
  QueryContext(const QueryContext&) = delete;
  QueryContext& operator=(const QueryContext&) = delete;
  // A context dropped without a report (a shutdown, a heartbeat answered 409) still owes its
  // user value to whoever would have freed it in the result function.
  ~QueryContext() {
    if (!reported && release_user_value != nullptr) {
      release_user_value(user_value);
    }
  }

  ClientState* state = nullptr;
  std::unique_ptr<ApiRequest> request;
  ResultFunction result_function = nullptr;
  void* user_value = nullptr;
  void (*release_user_value)(void*) = nullptr;
  mutable bool reported = false;  // set just before the result function is called

  void* handle() const { return request.get(); }
  void report_failure(int32_t code, const char* text) const;
};

// Passes request through the gate; returns its handle (the request's address), which only
// identifies the request: it is freed right after its one report. release_user_value, when
// given, frees user_value if the request ends without a report.
void* query(ClientState& state, ResultFunction result_function, void* user_value,
            std::unique_ptr<ApiRequest> request, void (*release_user_value)(void*) = nullptr);

// Sends context's request again with the query answer handler. REQUIRES: the client lock is
// held.
void send_query(ClientState& state, std::unique_ptr<QueryContext> context);

// Frees a context without reporting it.
void discard_query(QueryContext* context);

// Ends the query that waits for a token refresh, if there is one, with a report of code and its
// message: a host that started it is waiting for its answer. REQUIRES: the client lock is held.
void answer_pending_query(ClientState& state, int32_t code);

}  // namespace crateway

#endif  // CRATEWAY_CATALOG_QUERY_GATE_H
