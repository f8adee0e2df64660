// The PKCE verifier and challenge (see pkce.h), with OpenSSL's SHA-256 and base64; no state.
#include "auth/pkce.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "os/random.h"

namespace crateway {
namespace {

// Makes the login's one-time verifier and the challenge computed from it, both as URL-safe text
// from the same encoder. The verifier must be kept until the code exchange, since the challenge
// cannot be turned back into it.
std::string base64url(const unsigned char* bytes, size_t length) {
  // The extra byte holds the terminating zero OpenSSL writes: 32 bytes need 45, give 44
  // characters, and 43 once the "=" is dropped.
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes,
                                      static_cast<int>(length));
  encoded.resize(static_cast<size_t>(written));
  while (!encoded.empty() && encoded.back() == '=') {
    encoded.pop_back();
  }
  for (char& c : encoded) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return encoded;
}

}  // namespace

std::string new_pkce_verifier() {
  unsigned char random[32];
  if (!os::random_bytes(random, sizeof random)) {
    throw std::runtime_error("no random bytes for the login verifier");
  }
  std::string verifier = base64url(random, sizeof random);
  OPENSSL_cleanse(random, sizeof random);
  return verifier;
}

std::string pkce_challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Hashes the verifier's text, not the random bytes behind it.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

}  // namespace crateway
