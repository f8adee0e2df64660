// The login routes: the authorisation page, the token endpoint, the logout page and the
// account of the logged-in user. Registered once by DevService; the handlers run on answer
// threads and keep their state in the TokenAuthority.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_AUTH_ENDPOINTS_H
#define CRATEWAY_TOOLS_DEVSERVICE_AUTH_ENDPOINTS_H

namespace crateway::devservice {

class Router;
class TokenAuthority;

void add_auth_routes(Router& router, TokenAuthority& tokens);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_AUTH_ENDPOINTS_H
