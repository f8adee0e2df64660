// TokenAuthority: the service's OAuth2 state: the known clients, the authorisation codes waiting
// to be exchanged, and the access and refresh tokens with their users. The auth endpoints and
// the router's bearer check call it from answer threads, tests from theirs; guarded by mutex_.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_TOKEN_AUTHORITY_H
#define CRATEWAY_TOOLS_DEVSERVICE_TOKEN_AUTHORITY_H

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "dev_service.h"

namespace crateway::devservice {

// What the authorisation page approved, kept with its code until the code grant.
struct Authorisation {
  std::string client_id;
  std::string redirect_uri;
  int64_t user_id = kDefaultUserId;
  std::string code_challenge;         // "" when the client sent none
  std::string code_challenge_method;  // "S256" or "plain"
};

// The outcome of a grant: tokens, or an OAuth2 error code ("invalid_grant", ...).
struct GrantResult {
  std::optional<TokenPair> tokens;
  std::string error;
};

class TokenAuthority {
 public:
  TokenAuthority();

  void register_client(const std::string& client_id);
  bool knows_client(const std::string& client_id) const;

  // A new single-use code for the authorisation; "" when no random bytes could be had.
  std::string issue_code(Authorisation authorisation);

  // The code grant: the code is used up by any attempt; redirect_uri must be the authorised
  // one, and with a challenge code_verifier must answer it.
  GrantResult grant_code(const std::string& client_id, const std::string& code,
                         const std::string& redirect_uri, const std::string& code_verifier);
  // The refresh grant: a known refresh token of this client gives a new pair and is revoked.
  GrantResult grant_refresh(const std::string& client_id, const std::string& refresh_token);
  std::optional<TokenPair> issue_tokens(int64_t user_id, const std::string& client_id);

  // The user of an "Authorization" value "Bearer <token>" whose token is valid and unexpired.
  std::optional<int64_t> user_of_authorization(const std::string& authorization) const;

  void expire_access_tokens();
  void revoke_refresh_tokens();
  void set_access_token_lifetime(int seconds);
  int access_token_lifetime() const;
  void set_answer_style(TokenAnswerStyle style);
  TokenAnswerStyle answer_style() const;

 private:
  struct AccessGrant {
    int64_t user_id = 0;
    std::chrono::steady_clock::time_point expires;
  };
  struct RefreshGrant {
    int64_t user_id = 0;
    std::string client_id;
  };
  struct PendingCode {
    Authorisation authorisation;
    std::chrono::steady_clock::time_point expires;
  };

  // REQUIRES: mutex_ is held.
  std::optional<TokenPair> issue_locked(int64_t user_id, const std::string& client_id);

  mutable std::mutex mutex_;
  std::set<std::string> clients_;                             // guarded by mutex_
  std::map<std::string, PendingCode> codes_;                  // guarded by mutex_
  std::map<std::string, AccessGrant> access_tokens_;          // guarded by mutex_
  std::map<std::string, RefreshGrant> refresh_tokens_;        // guarded by mutex_
  int access_token_lifetime_ = 3600;                          // guarded by mutex_
  TokenAnswerStyle answer_style_ = TokenAnswerStyle::normal;  // guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_TOKEN_AUTHORITY_H
