// send_request, open_answer and count_answered (see requests.h): senders on any thread that
// holds the client lock, answers on request threads.
#include "client/requests.h"

#include "net/i_networking.h"
#include "net/transport_code.h"

namespace crateway {

void send_request(ClientState& state, const ApiRequest& request, ApiCallback callback,
                  void* context) {
  ++state.requests.in_flight;
  state.request_layer->send(request, callback, context);
}

std::optional<ClientLock> open_answer(ClientState& state, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return std::nullopt;
  }
  ClientLock lock(state.lock.mutex);
  count_answered(state);
  if (state.lock.shutting_down.load()) {
    return std::nullopt;
  }
  return lock;
}

void count_answered(ClientState& state) {
  // The final clean-up may already wait for this answer: without the wake it would wait for
  // ever, and the state would never be freed.
  if (--state.requests.in_flight <= 0) {
    state.requests.settled.notify_all();
  }
}

}  // namespace crateway
