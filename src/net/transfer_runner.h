// run_transfer: the life of one request on its own thread, from the first exchange through the
// redirections to the final callback. The request layer starts it on a detached thread per
// request; it touches nothing but the plan, the settings and the callback, so it holds no lock.
#ifndef CRATEWAY_NET_TRANSFER_RUNNER_H
#define CRATEWAY_NET_TRANSFER_RUNNER_H

#include "net/api_response.h"
#include "net/http_exchange.h"
#include "net/transfer_plan.h"

namespace crateway::net {

// Redirections are followed until this count is reached; the one that reaches it ends the
// request with kTransportTooManyRedirections.
inline constexpr int kRedirectionLimit = 20;

// Carries out plan and reports to callback as the request layer promises: progress calls, then
// exactly one final call unless the callback stopped the request.
void run_transfer(const TransferPlan& plan, const TransportSettings& settings, ApiCallback callback,
                  void* context) noexcept;

// The one final call of a request that never left: kTransportOutOfMemory, no data.
void answer_not_started(ApiCallback callback, void* context) noexcept;

}  // namespace crateway::net

#endif  // CRATEWAY_NET_TRANSFER_RUNNER_H
