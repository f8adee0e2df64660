// The device heartbeat (see heartbeat.h): sent by the worker with the client lock held, its
// answer handled on the request thread under the client lock.
#include "client/heartbeat.h"

#include <memory>
#include <optional>

#include "client/client.h"
#include "client/requests.h"
#include "net/i_networking.h"
#include "net/transport_code.h"
#include "vocabulary/result_codes.h"
#include "vocabulary/status_codes.h"

namespace crateway {
namespace {

constexpr int32_t kStatusConflict = 409;

// Any answer but 409 is ignored, and so is every answer of an ended session. login_state
// stays as it is, so while this device keeps playing the host hears "Stop playback." again
// with every heartbeat.
bool heartbeat_answer_handler(void* context, const ApiResponse& response) {
  ClientState& state = *static_cast<RequestStamp*>(context)->state;  // before the stamp goes
  const std::optional<ClientLock> lock = open_stamped_answer(context, response);
  if (!lock || response.status != kStatusConflict) {
    return true;
  }
  // The query that waited for a refresh gets its answer now rather than never, and the refresh
  // on its way no longer tells the host of a login.
  if (const std::unique_ptr<PendingRequest> pending = std::move(state.requests.pending_request)) {
    pending->answer(kResultRefreshing);
  }
  if (state.client->login_state == kLoginInProgress) {
    state.login.quiet_refresh = true;
  }
  if (state.host.status != nullptr) {
    state.host.status(state.client, kStatusStopPlayback, "Stop playback.");
  }
  return true;
}

}  // namespace

void send_heartbeat(ClientState& state) {
  ApiRequest request("/my/flow/heartbeat/");
  request.add_header("X-FLOW-DEVICE-ID", state.identity.device_id);
  send_stamped_request(state, request, &heartbeat_answer_handler);
}

}  // namespace crateway
