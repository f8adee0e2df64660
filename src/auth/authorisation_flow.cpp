// The authorisation-code login with refresh tokens. Answer handlers run on request threads:
// each ignores progress calls, takes the client lock, counts its request answered and stops
// when the client is shutting down.
#include "auth/authorisation_flow.h"

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "auth/account_profile.h"
#include "auth/credential_files.h"
#include "auth/pkce.h"
#include "catalog/query_gate.h"
#include "client/client.h"
#include "client/result_codes.h"
#include "json/json.h"
#include "library/library.h"
#include "net/i_networking.h"
#include "net/transport_code.h"
#include "os/files.h"

namespace crateway {
namespace {

constexpr const char* kTokenPath = "/auth/o/token/";
constexpr const char* kAccountPath = "/my/account/";
constexpr const char* kLoginSuccess = "Login success.";
// The Authorization value is kept in a buffer of this size by the service's other clients;
// longer tokens are cut the same way.
constexpr size_t kAuthorizationLimit = 1023;

// The text reported for a failed answer: the transport's text for a transport failure, else
// the step's own default. Failed HTTP answers carry no body.
std::string failure_message(const ApiResponse& response, const char* fallback) {
  if (response.status < 100) {
    if (const char* text = transport_code_text(response.status)) {
      return text;
    }
  }
  return fallback;
}

void fail_login(ClientState& state, os::recursive_mutex::scoped_lock& held,
                const std::string& message) {
  state.client->login_state = kLoggedOut;
  report_status(state, held, kStatusLoginFailed, message.c_str());
}

// What the answer handlers of a login receive: the login attempt their request belongs to. A
// logout or a newer login makes it stale, and a refresh answered after a logout must not log
// the user back in.
struct LoginStep {
  ClientState* state;
  uint64_t attempt;
};

// Sends one request of the current login attempt; its handler owns the step from its final
// call on (the request layer answers every request exactly once).
void send(ClientState& state, const ApiRequest& request, ApiCallback handler) {
  ++state.in_flight;
  state.request_layer->send(request, handler, new LoginStep{&state, state.login_attempt});
}

// Starts a new login attempt, making the answers of earlier ones stale.
void begin_attempt(ClientState& state) {
  ++state.login_attempt;
}

// The start of every login answer handler, on its final call: counts the request answered and
// says whether the answer still concerns this client's current login. REQUIRES: the client
// lock is held.
bool current_step(const LoginStep& step) {
  ClientState& state = *step.state;
  --state.in_flight;
  return !state.shutting_down && step.attempt == state.login_attempt;
}

// Starts the library for the current user with the client lock released around the call. The
// extra in_flight count keeps the worker from freeing the state while the lock is released.
// Returns false when the client began shutting down meanwhile (the lock is then released).
bool start_library(ClientState& state, os::recursive_mutex::scoped_lock& held) {
  const int64_t user_id = state.user_id;
  const std::string user_folder = state.user_folder.value_or("");
  ++state.in_flight;
  held.unlock();
  {
    std::unique_lock<std::shared_mutex> gate(state.library_gate);
    if (state.library) {
      state.library->start(user_id, user_folder);
    }
  }
  held.lock();
  --state.in_flight;
  if (state.shutting_down) {
    held.unlock();
    return false;
  }
  return true;
}

bool account_answer_handler(void* context, const ApiResponse& response);

// The body of a 200 token answer, for either grant.
void handle_token_answer(ClientState& state, os::recursive_mutex::scoped_lock& held,
                         const ApiResponse& response, bool refresh_grant) {
  JsonPtr answer(json_parse(response.data));
  const JsonValue* access = answer ? json_get_string(answer.get(), "access_token") : nullptr;
  const JsonValue* refresh = answer ? json_get_string(answer.get(), "refresh_token") : nullptr;
  if (access == nullptr || refresh == nullptr) {
    fail_login(state, held, "Invalid token response.");
    return;
  }
  std::string authorization = std::string("Bearer ") + access->value.string;
  if (authorization.size() > kAuthorizationLimit) {
    authorization.resize(kAuthorizationLimit);
  }
  state.request_layer->set_authorization(authorization);
  state.refresh_token = refresh->value.string;
  if (refresh_grant) {
    // The service revoked the old refresh token with this answer: store the new one now, so a
    // failing account request cannot leave a dead token on disk.
    write_refresh_token(state);
  } else {
    state.pkce_verifier.reset();
  }
  state.client->login_state = kLoginInProgress;
  send(state, ApiRequest(kAccountPath), &account_answer_handler);
  held.unlock();
}

bool code_answer_handler(void* context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return true;
  }
  const std::unique_ptr<LoginStep> step(static_cast<LoginStep*>(context));
  ClientState& state = *step->state;
  os::recursive_mutex::scoped_lock held(state.lock);
  if (!current_step(*step)) {
    return true;
  }
  if (response.status == 200) {
    handle_token_answer(state, held, response, false);
  } else {
    fail_login(state, held, failure_message(response, "Unknown login code error."));
  }
  return true;
}

// No answer at all: keep the stored user playable without the network.
void log_in_offline(ClientState& state, os::recursive_mutex::scoped_lock& held) {
  if (!start_library(state, held)) {
    return;
  }
  state.refresh_token = read_refresh_token(state);
  state.client->login_state = kLoggedIn;
  report_status(state, held, kStatusLoginSuccess, kLoginSuccess);
}

bool refresh_answer_handler(void* context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return true;
  }
  const std::unique_ptr<LoginStep> step(static_cast<LoginStep*>(context));
  ClientState& state = *step->state;
  os::recursive_mutex::scoped_lock held(state.lock);
  if (!current_step(*step)) {
    return true;
  }
  if (response.status == 200) {
    handle_token_answer(state, held, response, true);
  } else if (response.status >= 100) {
    // The service ended the stored login.
    state.profile.reset();
    state.refresh_token.reset();
    state.client->login_state = kLoggedOut;
    const std::string url = authorisation_url(state);
    report_status(state, held, kStatusAuthorize, url.c_str());
  } else if (state.profile) {
    log_in_offline(state, held);
  } else {
    state.client->login_state = kLoggedOut;
    report_status(state, held, kStatusLoginFailed, "No user found.");
  }
  return true;
}

bool account_answer_handler(void* context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return true;
  }
  const std::unique_ptr<LoginStep> step(static_cast<LoginStep*>(context));
  ClientState& state = *step->state;
  os::recursive_mutex::scoped_lock held(state.lock);
  if (!current_step(*step)) {
    return true;
  }
  if (response.status != 200) {
    fail_login(state, held, failure_message(response, "Unknown get user profile error."));
    return true;
  }
  if (!set_up_profile(state, response.data, true)) {
    fail_login(state, held, "User profile save error.");
    return true;
  }
  write_refresh_token(state);
  if (!start_library(state, held)) {
    return true;
  }
  state.client->login_state = kLoggedIn;
  report_status(state, held, kStatusLoginSuccess, kLoginSuccess);
  return true;
}

// The stored account may be used only for the user the stored id names: the id is stored cut
// to ten digits, and a longer id would otherwise resume into another user's folder.
bool stored_account_matches(const std::string& stored_id, const std::string& account) {
  const std::optional<int64_t> id = account_user_id(account.c_str());
  return id && std::to_string(*id) == stored_id;
}

}  // namespace

std::string authorisation_url(ClientState& state) {
  if (!state.pkce_verifier) {
    state.pkce_verifier = new_pkce_verifier();
  }
  return state.api_base_url + "/auth/o/authorize/?client_id=" + state.client_id +
         "&response_type=code&redirect_uri=" + state.redirect_uri +
         "&code_challenge=" + pkce_challenge(*state.pkce_verifier) + "&code_challenge_method=S256";
}

std::string logout_url(const ClientState& state) {
  return state.api_base_url + "/auth/logout/";
}

void report_status(ClientState& state, os::recursive_mutex::scoped_lock& held, int32_t code,
                   const char* text) {
  if (state.pending_request != nullptr) {
    if (code == kStatusLoginSuccess) {
      // A refresh started by a 401 succeeded: the query goes out again and its own result is
      // the only report.
      std::unique_ptr<QueryContext> pending(state.pending_request);
      state.pending_request = nullptr;
      send_query(state, std::move(pending));
      held.unlock();
      return;
    }
    // The refresh failed or the user logged out: nobody is logged in to send it for.
    answer_pending_query(state, kResultLoginRequired);
  }
  if (state.status_dispatcher != nullptr) {
    state.status_dispatcher(state.client, state.status_user_value, code, text);
  }
  held.unlock();
}

void start_refresh(ClientState& state, os::recursive_mutex::scoped_lock& held) {
  ApiRequest request(kTokenPath);
  request.set_method(kApiPost);
  request.add_parameter("client_id", state.client_id);
  request.add_parameter("refresh_token", state.refresh_token.value_or(""));
  request.add_parameter("grant_type", "refresh_token");
  state.client->login_state = kLoginInProgress;
  begin_attempt(state);
  send(state, request, &refresh_answer_handler);
  held.unlock();
}

void resume(Client& client) {
  ClientState& state = *client.state;
  os::recursive_mutex::scoped_lock held(state.lock);
  if (state.shutting_down || client.login_state != kLoggedOut) {
    return;
  }
  if (const std::optional<std::string> stored_id = read_user_id(state)) {
    state.user_folder = os::make_subfolder(state.data_folder, *stored_id);
    const std::optional<std::string> account = os::read_text_file(*state.user_folder, "u.txt");
    if (account && stored_account_matches(*stored_id, *account) &&
        set_up_profile(state, account->c_str(), false)) {
      if (std::optional<std::string> token = read_refresh_token(state)) {
        state.refresh_token = std::move(token);
        start_refresh(state, held);
        return;
      }
    }
  }
  const std::string url = authorisation_url(state);
  report_status(state, held, kStatusAuthorize, url.c_str());
}

void login_with_code(Client& client, const char* code) {
  ClientState& state = *client.state;
  os::recursive_mutex::scoped_lock held(state.lock);
  if (state.shutting_down) {
    return;
  }
  ApiRequest request(kTokenPath);
  request.set_method(kApiPost);
  request.add_parameter("client_id", state.client_id);
  request.add_parameter("code", code);
  request.add_parameter("redirect_uri", state.redirect_uri);
  request.add_parameter("grant_type", "authorization_code");
  if (state.pkce_verifier) {
    request.add_parameter("code_verifier", *state.pkce_verifier);
  }
  client.login_state = kLoginInProgress;
  begin_attempt(state);
  send(state, request, &code_answer_handler);
}

void logout(Client& client) {
  ClientState& state = *client.state;
  os::recursive_mutex::scoped_lock held(state.lock);
  if (state.shutting_down) {
    return;
  }
  if (state.profile) {
    state.profile.reset();
    os::remove_in_folder(state.data_folder, "u.txt");
    if (state.user_folder) {
      os::remove_in_folder(*state.user_folder, "r.txt");
      os::remove_in_folder(*state.user_folder, "u.txt");
    }
  }
  state.user_folder.reset();
  state.pkce_verifier.reset();
  client.login_state = kLoggedOut;
  begin_attempt(state);
  // Under the lock, so that a login that follows at once finds no connection of this session.
  state.request_layer->drop_connections();
  held.unlock();
  {
    std::unique_lock<std::shared_mutex> gate(state.library_gate);
    if (state.library) {
      state.library->stop();
    }
  }
  held.lock();
  const std::string url = logout_url(state);
  report_status(state, held, kStatusLoggedOut, url.c_str());
}

}  // namespace crateway
