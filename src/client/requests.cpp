// The client's requests, their stamps and the opening of their answers (see requests.h):
// senders on any thread that holds the client lock, answers on request threads.
#include "client/requests.h"

#include <memory>

#include "net/i_networking.h"
#include "net/transport_code.h"
#include "vocabulary/result_codes.h"

namespace crateway {

RequestStamp stamp_request(ClientState& state) {
  return RequestStamp{&state, state.login.session};
}

void send_request(ClientState& state, const ApiRequest& request, ApiCallback callback,
                  void* context) {
  ++state.requests.in_flight;
  state.request_layer->send(request, callback, context);
}

void send_stamped_request(ClientState& state, const ApiRequest& request, ApiCallback callback) {
  auto stamp = std::make_unique<RequestStamp>(stamp_request(state));
  send_request(state, request, callback, stamp.get());
  stamp.release();  // the layer answers every request exactly once; the handler frees it then
}

std::optional<OpenedAnswer> open_answer(const RequestStamp& stamp, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return std::nullopt;
  }
  ClientState& state = *stamp.state;
  ClientLock lock(state.lock.mutex);
  count_answered(state);
  if (state.lock.shutting_down.load()) {
    return std::nullopt;
  }
  const bool counts = is_current_session(state, stamp.session);
  return OpenedAnswer{std::move(lock), counts};
}

std::optional<ClientLock> open_current_answer(const RequestStamp& stamp,
                                              const ApiResponse& response) {
  std::optional<OpenedAnswer> answer = open_answer(stamp, response);
  if (!answer || !answer->counts) {
    return std::nullopt;
  }
  return std::move(answer->lock);
}

std::optional<ClientLock> open_stamped_answer(void* context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return std::nullopt;
  }
  const std::unique_ptr<RequestStamp> stamp(static_cast<RequestStamp*>(context));
  return open_current_answer(*stamp, response);
}

bool is_current_session(const ClientState& state, SessionGeneration session) {
  return state.login.session == session;
}

void end_session(ClientState& state) {
  state.login.session = state.login.session.next();
  state.login.quiet_refresh = false;
  state.playlist_upkeep_time = 0;
  state.request_layer->set_authorization("");
  state.request_layer->drop_connections();
  // Taken out first: the host may send another query from inside its result callback.
  if (const std::unique_ptr<PendingRequest> pending = std::move(state.requests.pending_request)) {
    pending->answer(kResultLoginRequired);
  }
}

void count_answered(ClientState& state) {
  // The final clean-up may already wait for this answer: without the wake it would wait for
  // ever, and the state would never be freed.
  if (--state.requests.in_flight <= 0) {
    state.requests.settled.notify_all();
  }
}

}  // namespace crateway
