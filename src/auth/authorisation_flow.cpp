// The authorisation-code login with refresh tokens. Answer handlers run on request threads and
// open every final answer with open_login_answer: the client lock, the request counted
// answered, and nothing more once the client is shutting down or the session the request was
// made in has ended.
#include "auth/authorisation_flow.h"

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "auth/account_profile.h"
#include "auth/credential_files.h"
#include "auth/pkce.h"
#include "client/client.h"
#include "client/requests.h"
#include "json/json.h"
#include "library/library.h"
#include "net/i_networking.h"
#include "net/transport_code.h"
#include "os/files.h"
#include "vocabulary/result_codes.h"
#include "vocabulary/status_codes.h"

namespace crateway {
namespace {

constexpr const char* kTokenPath = "/auth/o/token/";
constexpr const char* kAccountPath = "/my/account/";
constexpr const char* kLoginSuccess = "Login success.";
// The user's database or folders cannot be opened (a data folder whose parent is missing, a
// full or read-only disk): logged in, the library could open no track.
constexpr const char* kLibraryOpenError = "User library open error.";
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

// A final answer of a login step of the client's current session (a logout or a newer login
// ends it, and a refresh answered after a logout must not log the user back in): the state,
// with the client lock held, and the session.
struct LoginAnswer {
  ClientState& state;
  ClientLock lock;
  SessionGeneration session;
};

// The opening of every login answer handler: frees the stamp on the final call, and gives the
// answer only while the client runs and the answer's session is still the current one.
std::optional<LoginAnswer> open_login_answer(void* context, const ApiResponse& response) {
  const RequestStamp stamp = *static_cast<RequestStamp*>(context);  // before the stamp goes
  std::optional<ClientLock> lock = open_stamped_answer(context, response);
  if (!lock) {
    return std::nullopt;
  }
  return LoginAnswer{*stamp.state, std::move(*lock), stamp.session};
}

// A login that ends without a user ends its session with it.
void end_login(ClientState& state) {
  state.client->login_state = kLoggedOut;
  end_session(state);
}

void fail_login_and_unlock(ClientState& state, ClientLock lock, const std::string& message) {
  end_login(state);
  report_status_and_unlock(state, std::move(lock), kStatusLoginFailed, message.c_str());
}

// Starts the library for the current user with the client lock released around the call; the
// lock again, or nothing when the client began shutting down meanwhile or the session ended
// while the lock was released (a logout, a newer login): the library started for it is then
// stopped again, unless a newer login has started it since. started is false when the library
// could not start for the user (a client built without one has nothing to start).
std::optional<ClientLock> start_library_with_lock_released(ClientState& state, ClientLock lock,
                                                           SessionGeneration session,
                                                           bool& started) {
  const int64_t user_id = state.user.user_id;
  const std::string user_folder = state.user.user_folder.value_or("");
  started = false;
  std::optional<ClientLock> relocked = run_with_lock_released(state, std::move(lock), [&] {
    std::unique_lock<std::shared_mutex> gate(state.library_gate);
    started = !state.library || state.library->start(user_id, user_folder);
    if (state.library) {
      state.library_session = session;
    }
  });
  if (!relocked || is_current_session(state, session)) {
    return relocked;
  }
  run_with_lock_released(state, std::move(*relocked), [&] {
    std::unique_lock<std::shared_mutex> gate(state.library_gate);
    if (state.library && state.library_session == session) {
      state.library->stop();
    }
  });
  return std::nullopt;
}

// The end of a login that succeeded. A quiet refresh reports nothing: the request answered 401
// that waits for it goes out again, and its own answer is the only report; when a heartbeat's
// 409 answered that request, or came while the refresh ran, nothing is left to report.
void succeed_login_and_unlock(ClientState& state, ClientLock lock) {
  state.client->login_state = kLoggedIn;
  const bool quiet = state.login.quiet_refresh;
  state.login.quiet_refresh = false;
  if (!quiet) {
    report_status_and_unlock(state, std::move(lock), kStatusLoginSuccess, kLoginSuccess);
    return;
  }
  if (const std::unique_ptr<PendingRequest> pending = std::move(state.requests.pending_request)) {
    pending->resend();
  }
  lock.unlock();
}

bool account_answer_handler(void* context, const ApiResponse& response);

// The body of a 200 token answer, for either grant.
void handle_token_answer_and_unlock(ClientState& state, ClientLock lock,
                                    const ApiResponse& response, bool refresh_grant) {
  JsonPtr answer(json_parse(response.data));
  const JsonValue* access = answer ? json_get_string(answer.get(), "access_token") : nullptr;
  const JsonValue* refresh = answer ? json_get_string(answer.get(), "refresh_token") : nullptr;
  if (access == nullptr || refresh == nullptr) {
    fail_login_and_unlock(state, std::move(lock), "Invalid token response.");
    return;
  }
  std::string authorization = std::string("Bearer ") + access->value.string;
  if (authorization.size() > kAuthorizationLimit) {
    authorization.resize(kAuthorizationLimit);
  }
  state.request_layer->set_authorization(authorization);
  state.login.refresh_token = refresh->value.string;
  if (refresh_grant) {
    // The service revoked the old refresh token with this answer: store the new one now, so a
    // failing account request cannot leave a dead token on disk.
    write_refresh_token(state.identity, state.user, *state.login.refresh_token);
  } else {
    state.login.pkce_verifier.reset();
  }
  state.client->login_state = kLoginInProgress;
  send_stamped_request(state, ApiRequest(kAccountPath), &account_answer_handler);
}

bool code_answer_handler(void* context, const ApiResponse& response) {
  std::optional<LoginAnswer> answer = open_login_answer(context, response);
  if (!answer) {
    return true;
  }
  if (response.status == 200) {
    handle_token_answer_and_unlock(answer->state, std::move(answer->lock), response, false);
  } else {
    fail_login_and_unlock(answer->state, std::move(answer->lock),
                          failure_message(response, "Unknown login code error."));
  }
  return true;
}

// No answer at all: keep the stored user playable without the network.
void log_in_offline_and_unlock(LoginAnswer answer) {
  ClientState& state = answer.state;
  bool started = false;
  std::optional<ClientLock> relocked =
      start_library_with_lock_released(state, std::move(answer.lock), answer.session, started);
  if (!relocked) {
    return;
  }
  if (!started) {
    fail_login_and_unlock(state, std::move(*relocked), kLibraryOpenError);
    return;
  }
  state.login.refresh_token = read_refresh_token(state.identity, state.user);
  succeed_login_and_unlock(state, std::move(*relocked));
}

bool refresh_answer_handler(void* context, const ApiResponse& response) {
  std::optional<LoginAnswer> answer = open_login_answer(context, response);
  if (!answer) {
    return true;
  }
  ClientState& state = answer->state;
  if (response.status == 200) {
    handle_token_answer_and_unlock(state, std::move(answer->lock), response, true);
  } else if (response.status >= 100) {
    // The service ended the stored login.
    state.user.profile.reset();
    state.login.refresh_token.reset();
    end_login(state);
    const std::string url = authorisation_url(state);
    report_status_and_unlock(state, std::move(answer->lock), kStatusAuthorize, url.c_str());
  } else if (state.user.profile) {
    log_in_offline_and_unlock(std::move(*answer));
  } else {
    end_login(state);
    report_status_and_unlock(state, std::move(answer->lock), kStatusLoginFailed, "No user found.");
  }
  return true;
}

bool account_answer_handler(void* context, const ApiResponse& response) {
  std::optional<LoginAnswer> answer = open_login_answer(context, response);
  if (!answer) {
    return true;
  }
  ClientState& state = answer->state;
  if (response.status != 200) {
    fail_login_and_unlock(state, std::move(answer->lock),
                          failure_message(response, "Unknown get user profile error."));
    return true;
  }
  if (!set_up_profile(state.identity, state.user, response.data, true)) {
    fail_login_and_unlock(state, std::move(answer->lock), "User profile save error.");
    return true;
  }
  if (state.login.refresh_token) {
    write_refresh_token(state.identity, state.user, *state.login.refresh_token);
  }
  bool started = false;
  std::optional<ClientLock> relocked =
      start_library_with_lock_released(state, std::move(answer->lock), answer->session, started);
  if (!relocked) {
    return true;
  }
  if (!started) {
    fail_login_and_unlock(state, std::move(*relocked), kLibraryOpenError);
    return true;
  }
  succeed_login_and_unlock(state, std::move(*relocked));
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
  if (!state.login.pkce_verifier) {
    state.login.pkce_verifier = new_pkce_verifier();
  }
  return state.identity.api_base_url + "/auth/o/authorize/?client_id=" + state.identity.client_id +
         "&response_type=code&redirect_uri=" + state.identity.redirect_uri +
         "&code_challenge=" + pkce_challenge(*state.login.pkce_verifier) +
         "&code_challenge_method=S256";
}

std::string logout_url(const ClientState& state) {
  return state.identity.api_base_url + "/auth/logout/";
}

void report_status_and_unlock(ClientState& state, ClientLock lock, int32_t code, const char* text) {
  if (code == kStatusLoginSuccess) {
    // The worker sleeps while logged out; a login gives it work (playlist copies left to fetch).
    state.play.worker_wake.raise();
  }
  // Taken out first: the host may send another query from inside its result callback.
  if (const std::unique_ptr<PendingRequest> pending = std::move(state.requests.pending_request)) {
    if (code == kStatusLoginSuccess) {
      // A refresh started by a 401 succeeded: the request goes out again and its own result is
      // the only report.
      pending->resend();
      lock.unlock();
      return;
    }
    // The refresh failed or the user logged out: nobody is logged in to send it for.
    pending->answer(kResultLoginRequired);
  }
  if (state.host.status != nullptr) {
    state.host.status(state.client, code, text);
  }
  lock.unlock();
}

void start_refresh_and_unlock(ClientState& state, ClientLock lock,
                              std::unique_ptr<PendingRequest> waiting) {
  state.login.quiet_refresh = waiting != nullptr;
  if (waiting) {
    state.requests.pending_request = std::move(waiting);
  }
  ApiRequest request(kTokenPath);
  request.set_method(kApiPost);
  request.add_parameter("client_id", state.identity.client_id);
  request.add_parameter("refresh_token", state.login.refresh_token.value_or(""));
  request.add_parameter("grant_type", "refresh_token");
  // Within the session: a refresh keeps the answers of the session's other requests counting.
  state.client->login_state = kLoginInProgress;
  send_stamped_request(state, request, &refresh_answer_handler);
  lock.unlock();
}

void resume(Client& client) {
  ClientState& state = *client.state;
  std::optional<ClientLock> lock = lock_if_running(state);
  if (!lock || client.login_state != kLoggedOut) {
    return;
  }
  if (const std::optional<std::string> stored_id = read_user_id(state.identity)) {
    state.user.user_folder = os::make_subfolder(state.identity.data_folder, *stored_id);
    const std::optional<std::string> account = os::read_text_file(*state.user.user_folder, "u.txt");
    if (account && stored_account_matches(*stored_id, *account) &&
        set_up_profile(state.identity, state.user, account->c_str(), false)) {
      if (std::optional<std::string> token = read_refresh_token(state.identity, state.user)) {
        state.login.refresh_token = std::move(token);
        end_session(state);  // the resumed login is a session of its own
        start_refresh_and_unlock(state, std::move(*lock), nullptr);
        return;
      }
    }
  }
  const std::string url = authorisation_url(state);
  report_status_and_unlock(state, std::move(*lock), kStatusAuthorize, url.c_str());
}

void login_with_code(Client& client, const char* code) {
  ClientState& state = *client.state;
  const std::optional<ClientLock> lock = lock_if_running(state);
  if (!lock) {
    return;
  }
  // Nothing of an earlier login goes with the code, nor comes back into the new one.
  end_session(state);
  ApiRequest request(kTokenPath);
  request.set_method(kApiPost);
  request.add_parameter("client_id", state.identity.client_id);
  request.add_parameter("code", code);
  request.add_parameter("redirect_uri", state.identity.redirect_uri);
  request.add_parameter("grant_type", "authorization_code");
  if (state.login.pkce_verifier) {
    request.add_parameter("code_verifier", *state.login.pkce_verifier);
  }
  client.login_state = kLoginInProgress;
  send_stamped_request(state, request, &code_answer_handler);
}

void logout(Client& client) {
  ClientState& state = *client.state;
  std::optional<ClientLock> lock = lock_if_running(state);
  if (!lock) {
    return;
  }
  if (state.user.profile) {
    state.user.profile.reset();
    os::remove_in_folder(state.identity.data_folder, "u.txt");
    if (state.user.user_folder) {
      os::remove_in_folder(*state.user.user_folder, "r.txt");
      os::remove_in_folder(*state.user.user_folder, "u.txt");
    }
  }
  state.user.user_folder.reset();
  state.login.pkce_verifier.reset();
  // Under the lock, so that a login that follows at once finds no connection, Authorization
  // value or waiting request of this session.
  end_login(state);
  const SessionGeneration logged_out = state.login.session;
  std::optional<ClientLock> relocked = run_with_lock_released(state, std::move(*lock), [&] {
    std::unique_lock<std::shared_mutex> gate(state.library_gate);
    // A login that followed at once may have started the library for its user already.
    if (state.library && !logged_out.is_before(state.library_session)) {
      state.library->stop();
    }
  });
  if (!relocked) {
    return;
  }
  const std::string url = logout_url(state);
  report_status_and_unlock(state, std::move(*relocked), kStatusLoggedOut, url.c_str());
}

}  // namespace crateway
