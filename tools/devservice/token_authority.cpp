// TokenAuthority: see token_authority.h. Tokens and codes are random bytes from OpenSSL written
// in hex; every method takes mutex_.
#include "token_authority.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <utility>

namespace crateway::devservice {
namespace {

// Holds the OAuth2 state of the service in memory and moves it through one path. issue_code files
// an approved authorisation under a fresh code, grant_code trades that code for an access and a
// refresh token, and grant_refresh trades a refresh token for the next pair. Both grants and
// issue_tokens end in issue_locked, where the pairs are made and filed, and user_of_authorization
// turns a presented access token back into its user. Deadlines are fixed at issue on the steady
// clock, so changes to the wall clock don't move them.
constexpr auto kCodeLifetime = std::chrono::minutes(10);

// count random bytes in hex, "" when the random source fails.
std::string random_hex(size_t count) {
  // The text is twice as long as count: 20 bytes give a 40-character code, 32 bytes a 64-character
  // token.
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Reading each byte as unsigned keeps both table indexes within 0 to 15; 0xA7 gives "a7". A
  // signed char could shift to a negative index.
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// base64url without padding (RFC 7636 appendix A).
std::string base64url(const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  // Three bytes become four characters of 6 bits each. A short last group is filled with zero bits
  // and written without the unused characters: the single byte 0xFF gives 63 and 48, so "_w".
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t chunk = (uint32_t{data[i]} << 16) |
                           (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0) |
                           (i + 2 < size ? uint32_t{data[i + 2]} : 0);
    text += kAlphabet[(chunk >> 18) & 63];
    text += kAlphabet[(chunk >> 12) & 63];
    if (i + 1 < size) {
      text += kAlphabet[(chunk >> 6) & 63];
    }
    if (i + 2 < size) {
      text += kAlphabet[chunk & 63];
    }
  }
  return text;
}

// Without a stored challenge no verifier is needed, and one that is sent anyway is ignored. With a
// challenge, "plain" compares the texts directly; every other method value is handled as SHA-256,
// whose 32 bytes encode to 43 characters.
bool verifier_answers_challenge(const Authorisation& authorisation, const std::string& verifier) {
  if (authorisation.code_challenge.empty()) {
    return true;
  }
  if (verifier.empty()) {
    return false;
  }
  if (authorisation.code_challenge_method == "plain") {
    return verifier == authorisation.code_challenge;
  }
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url(digest.data(), digest.size()) == authorisation.code_challenge;
}

}  // namespace

TokenAuthority::TokenAuthority() {
  clients_.insert(kDemoClientId);
}

// Clients form a set, so registering the same id again changes nothing.
void TokenAuthority::register_client(const std::string& client_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.insert(client_id);
}

bool TokenAuthority::knows_client(const std::string& client_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_.count(client_id) != 0;
}

// The random bytes are drawn before the lock is taken, and on failure nothing is stored.
std::string TokenAuthority::issue_code(Authorisation authorisation) {
  std::string code = random_hex(20);
  if (code.empty()) {
    return code;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  codes_[code] = {std::move(authorisation), std::chrono::steady_clock::now() + kCodeLifetime};
  return code;
}

GrantResult TokenAuthority::grant_code(const std::string& client_id, const std::string& code,
                                       const std::string& redirect_uri,
                                       const std::string& code_verifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown client is turned away before the code is looked up, so that attempt leaves the code
  // in place.
  if (clients_.count(client_id) == 0) {
    return {std::nullopt, "invalid_client"};
  }
  const auto it = codes_.find(code);
  if (it == codes_.end()) {
    return {std::nullopt, "invalid_grant"};
  }
  // The entry is moved out before it is erased, because the checks below still read it. Erasing
  // ahead of them is what makes a wrong redirect URI or verifier use up the code.
  const PendingCode pending = std::move(it->second);
  codes_.erase(it);
  const Authorisation& authorisation = pending.authorisation;
  if (pending.expires < std::chrono::steady_clock::now() || authorisation.client_id != client_id ||
      authorisation.redirect_uri != redirect_uri ||
      !verifier_answers_challenge(authorisation, code_verifier)) {
    return {std::nullopt, "invalid_grant"};
  }
  std::optional<TokenPair> tokens = issue_locked(authorisation.user_id, client_id);
  return {tokens, tokens ? "" : "temporarily_unavailable"};
}

GrantResult TokenAuthority::grant_refresh(const std::string& client_id,
                                          const std::string& refresh_token) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (clients_.count(client_id) == 0) {
    return {std::nullopt, "invalid_client"};
  }
  const auto it = refresh_tokens_.find(refresh_token);
  // A token that belongs to another client gets the same answer as an unknown one, and stays
  // stored for its owner.
  if (it == refresh_tokens_.end() || it->second.client_id != client_id) {
    return {std::nullopt, "invalid_grant"};
  }
  const int64_t user_id = it->second.user_id;
  // The new pair is made before the old token is erased, so if the random source fails the client
  // can try again with the token it has.
  std::optional<TokenPair> tokens = issue_locked(user_id, client_id);
  if (!tokens) {
    return {std::nullopt, "temporarily_unavailable"};
  }
  // Rotation: a refresh token works once, so a copy that leaked stops working at the next use.
  refresh_tokens_.erase(refresh_token);
  return {tokens, ""};
}

std::optional<TokenPair> TokenAuthority::issue_tokens(int64_t user_id,
                                                      const std::string& client_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return issue_locked(user_id, client_id);
}

// Assumes the lock because the grants already hold it; std::mutex is not recursive, so they must
// not call issue_tokens instead. Both tokens are drawn before either map changes, so a failure
// leaves no half-stored pair.
std::optional<TokenPair> TokenAuthority::issue_locked(int64_t user_id,
                                                      const std::string& client_id) {
  TokenPair tokens{random_hex(32), random_hex(32)};
  if (tokens.access_token.empty() || tokens.refresh_token.empty()) {
    return std::nullopt;
  }
  access_tokens_[tokens.access_token] = {
      user_id, std::chrono::steady_clock::now() + std::chrono::seconds(access_token_lifetime_)};
  refresh_tokens_[tokens.refresh_token] = {user_id, client_id};
  return tokens;
}

std::optional<int64_t> TokenAuthority::user_of_authorization(
    const std::string& authorization) const {
  static constexpr std::string_view kScheme = "Bearer ";
  // The prefix is 7 characters, and a value of that length or less has no token after it.
  if (authorization.size() <= kScheme.size() ||
      authorization.compare(0, kScheme.size(), kScheme) != 0) {
    return std::nullopt;
  }
  const std::string token = authorization.substr(kScheme.size());
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = access_tokens_.find(token);
  // The deadline itself counts as expired, so with a lifetime of 0 a token is refused from the
  // start.
  if (it == access_tokens_.end() || it->second.expires <= std::chrono::steady_clock::now()) {
    return std::nullopt;
  }
  return it->second.user_id;
}

// Refresh tokens are left alone, so a client whose access token is refused here can still obtain a
// new pair.
void TokenAuthority::expire_access_tokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  access_tokens_.clear();
}

// Access tokens already issued keep working until their own deadline; the next refresh gets
// "invalid_grant".
void TokenAuthority::revoke_refresh_tokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh_tokens_.clear();
}

// Applies to tokens issued from now on, as each earlier one carries its own deadline.
void TokenAuthority::set_access_token_lifetime(int seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  access_token_lifetime_ = seconds;
}

int TokenAuthority::access_token_lifetime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return access_token_lifetime_;
}

// The style is only stored for callers to read; no grant in this class depends on it.
void TokenAuthority::set_answer_style(TokenAnswerStyle style) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_style_ = style;
}

TokenAnswerStyle TokenAuthority::answer_style() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answer_style_;
}

}  // namespace crateway::devservice
