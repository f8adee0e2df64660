#include "client/heartbeat.h"

#include "api/vocabulary/result_codes.h"
#include "api/vocabulary/status_codes.h"
#include "auth/authorisation_flow.h"
#include "catalog/query_gate.h"
#include "client/client.h"
#include "net/i_networking.h"
#include "net/transport_code.h"

namespace crateway {
namespace {

constexpr int32_t kStatusConflict = 409;

// Any answer but 409 is ignored. login_state stays as it is, so while this device keeps
// playing the host hears "Stop playback." again with every heartbeat.
bool heartbeat_answer_handler(void* context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return true;
  }
  ClientState& state = *static_cast<ClientState*>(context);
  os::recursive_mutex::scoped_lock held(state.lock);
  --state.in_flight;
  if (state.shutting_down || response.status != kStatusConflict) {
    return true;
  }
  // The query that waited for a refresh gets its answer now rather than never.
  answer_pending_query(state, kResultRefreshing);
  if (state.host.status != nullptr) {
    state.host.status(state.client, kStatusStopPlayback, "Stop playback.");
  }
  return true;
}

}  // namespace

void send_heartbeat(ClientState& state) {
  ApiRequest request("/my/flow/heartbeat/");
  request.add_header("X-FLOW-DEVICE-ID", state.device_id);
  ++state.in_flight;
  state.request_layer->send(request, &heartbeat_answer_handler, &state);
}

}  // namespace crateway
