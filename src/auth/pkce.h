// Proof key for code exchange: the verifier a native application keeps while the user
// authorises in a browser, and the challenge derived from it for the authorisation URL, so an
// intercepted code cannot be exchanged by anyone else.
#ifndef CRATEWAY_AUTH_PKCE_H
#define CRATEWAY_AUTH_PKCE_H

#include <stdexcept>
#include <string>

namespace crateway {

// 43 characters of the URL-safe base64 alphabet from 32 random bytes.
std::string new_pkce_verifier();
// base64url(SHA-256(verifier)) without padding, for code_challenge_method S256.
std::string pkce_challenge(const std::string& verifier);

}  // namespace crateway

#endif  // CRATEWAY_AUTH_PKCE_H
