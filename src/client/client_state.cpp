// ClientState's constructor and destructor live here, where every owned type is complete.
#include "catalog/query_gate.h"
#include "client/client.h"
#include "client/settings.h"
#include "library/library.h"
#include "net/i_networking.h"

namespace crateway {

ClientState::ClientState() = default;
ClientState::~ClientState() {
  discard_query(pending_request);
}

}  // namespace crateway
