// The login of a client's user: the authorisation URL for the host's browser, the code and
// refresh grants, the account fetch, the offline resume, logout, and the status reports that
// tell the host about each outcome.
//
// Every operation runs under the client lock. Operations named ..._and_unlock take their
// caller's hold and end by releasing it; status reports reach the host with the lock held.
// Calls into the library (start at login, stop at logout) are made with the client lock
// released, since the library waits for threads that take it.
#ifndef CRATEWAY_AUTH_AUTHORISATION_FLOW_H
#define CRATEWAY_AUTH_AUTHORISATION_FLOW_H

#include <cstdint>
#include <memory>
#include <string>

#include "client/client.h"

namespace crateway {

// crateway_init and crateway_login(null): resumes the stored login, or asks for authorisation.
void resume(Client& client);

// crateway_login(code): exchanges the code from the authorisation redirect.
void login_with_code(Client& client, const char* code);

// crateway_logout.
void logout(Client& client);

// Sends the refresh grant for the stored refresh token and releases the lock. waiting, when
// given, is the request whose 401 started the refresh: its end resends or answers it.
void start_refresh_and_unlock(ClientState& state, ClientLock lock,
                              std::unique_ptr<PendingRequest> waiting);

// Completes the hand-over of a request waiting for a refresh (with code 0 it is sent again and
// nothing is reported; with any other code it is answered "Login required."), reports (code,
// text) through the status dispatcher and releases the lock.
void report_status_and_unlock(ClientState& state, ClientLock lock, int32_t code, const char* text);

// "<api>/auth/o/authorize/?client_id=..&response_type=code&redirect_uri=.." with the texts
// inserted as they are, followed by this client's PKCE challenge. REQUIRES: the lock is held.
std::string authorisation_url(ClientState& state);
std::string logout_url(const ClientState& state);

}  // namespace crateway

#endif  // CRATEWAY_AUTH_AUTHORISATION_FLOW_H
