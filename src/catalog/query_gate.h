// The gate in front of every catalogue request (crateway_query, the playlist requests) and the
// handler of their answers: refusals while nobody is logged in, paged answers, the hand-over of
// a new Authorization value, and the transparent token refresh on a 401: the gate keeps the
// query answered 401 and hands it to the refresh as the request waiting for it, which sends it
// again or answers it when the refresh ends.
//
// The gate runs on the calling thread (a host thread, or the worker for the playlist upkeep)
// and takes the client lock itself; answer handlers run on request threads and take it too.
// Result functions are called with the client lock held.
#ifndef CRATEWAY_CATALOG_QUERY_GATE_H
#define CRATEWAY_CATALOG_QUERY_GATE_H

#include <memory>

#include "net/api_request.h"
#include "vocabulary/host_targets.h"

namespace crateway {

struct ClientState;

// Passes request through the gate; returns its handle (the request's address), which only
// identifies the request: it is freed right after its one report. release_user_value, when
// given, frees user_value if the request ends without a report.
void* query(ClientState& state, ResultFunction result_function, void* user_value,
            std::unique_ptr<ApiRequest> request, void (*release_user_value)(void*) = nullptr);

}  // namespace crateway

#endif  // CRATEWAY_CATALOG_QUERY_GATE_H
