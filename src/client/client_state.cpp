// ClientState's constructor and destructor live here, where every owned type is complete.
#include "client/client.h"
#include "client/settings.h"
#include "library/library.h"
#include "net/i_networking.h"

namespace crateway {

ClientState::ClientState() = default;
ClientState::~ClientState() = default;

}  // namespace crateway
