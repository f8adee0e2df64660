// The login flow against scripted answers: what a token answer must hold, what each grant's
// outcome leaves behind and reports, and that the answers of a login made stale by a logout or
// a newer login change nothing, whatever order they arrive in. The live-service suite
// (login_flow_test) runs the same flow end to end through the entry points.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/authorisation_flow.h"
#include "auth/credential_files.h"
#include "crateway/crateway.h"
#include "net/transport_code.h"
#include "os/files.h"
#include "support/scripted_client.h"

namespace crateway::testing {
namespace {

constexpr int64_t kUser = 4242;
constexpr const char* kTokenPath = "/auth/o/token/";
constexpr const char* kAccountPath = "/my/account/";

// The tokens are pasted in without JSON escaping, so they must hold no quotes or backslashes. "a1"
// and "r1" give {"access_token":"a1","refresh_token":"r1"}.
std::string token_answer(const std::string& access, const std::string& refresh) {
  return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"("})";
}

// The id is written as a bare number because the profile set-up refuses a quoted one.
std::string account_answer(int64_t id = kUser) {
  return R"({"id":)" + std::to_string(id) + R"(,"username":"dj"})";
}

const StatusReport kLoginSuccess{CRATEWAY_STATUS_LOGIN_SUCCESS, "Login success."};

// Shared by all the suites here. Its helpers take the client lock for each look at the state, so a
// test can call them without holding the lock itself.
class LoginAnswers : public ::testing::Test {
 protected:
  ScriptedNetwork& network() { return client_.network(); }
  ClientState& state() { return client_.state(); }

  void start_refresh() {
    // The lock is taken in the argument list and handed over, so the refresh begins with the mutex
    // already held and this helper has nothing to release.
    start_refresh_and_unlock(state(), ClientLock(state().lock.mutex), nullptr);
  }

  // Looks in the folder of the user now in the state, so the result means something only while a
  // profile is held.
  std::optional<std::string> stored_refresh_token() {
    const ClientLock lock(state().lock.mutex);
    return read_refresh_token(state().identity, state().user);
  }

  bool has_profile() {
    const ClientLock lock(state().lock.mutex);
    return state().user.profile != nullptr;
  }

  std::optional<std::string> refresh_token_in_memory() {
    const ClientLock lock(state().lock.mutex);
    // Returned by value: the copy is made before the lock is released.
    return state().login.refresh_token;
  }

  std::vector<std::string> targets() { return network().targets(); }

  ScriptedClient client_;
};

struct TokenCase {
  const char* name;
  std::string body;
  // The Authorization value the account request carries; nothing when the answer is refused.
  std::optional<std::string> authorization;
  // Expected both in memory and on disk; not looked at for a refused answer.
  std::string refresh_token;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// a dump of the object's bytes. The other case types have one for the same reason.
void PrintTo(const TokenCase& test, std::ostream* out) {
  *out << test.name;
}

// Defined ahead of the table that uses it, since globals of one source file are initialised in the
// order they are written.
const std::string kLongToken(2000, 't');

// Accepted answers come first, refused ones after. "Bearer " takes 7 of the 1023 characters, which
// leaves 1016 for the token: the token of 2000 is cut to that length and the token of exactly 1016
// passes whole, so both cases expect the same header. A refused answer lacks a text token at the
// top level of a JSON object, which is why a valid answer wrapped in an array fails too.
const TokenCase kTokenCases[] = {
    {"BothTokens", token_answer("a1", "r1"), "Bearer a1", "r1"},
    {"NamesInOtherCase", R"({"Access_Token":"a2","REFRESH_TOKEN":"r2"})", "Bearer a2", "r2"},
    {"FirstOfTwoSpellingsWins",
     R"({"access_token":"a3","ACCESS_TOKEN":"later","refresh_token":"r3"})", "Bearer a3", "r3"},
    {"OtherMembersIgnored",
     R"({"token_type":"Bearer","expires_in":36000,"access_token":"a4","scope":"read",)"
     R"("refresh_token":"r4"})",
     "Bearer a4", "r4"},
    // The Authorization value is kept to 1023 characters, "Bearer " included.
    {"OverLongTokenCutToTheLimit", token_answer(kLongToken, "r5"),
     "Bearer " + kLongToken.substr(0, 1016), "r5"},
    {"TokenThatJustFits", token_answer(kLongToken.substr(0, 1016), "r6"),
     "Bearer " + kLongToken.substr(0, 1016), "r6"},
    {"NoAccessToken", R"({"refresh_token":"r"})", std::nullopt, ""},
    {"NoRefreshToken", R"({"access_token":"a"})", std::nullopt, ""},
    {"AccessTokenNotText", R"({"access_token":12,"refresh_token":"r"})", std::nullopt, ""},
    {"TokensInAnArray", "[" + token_answer("a", "r") + "]", std::nullopt, ""},
    {"NotJson", "access_token=a&refresh_token=r", std::nullopt, ""},
    {"EmptyBody", "", std::nullopt, ""},
};

class TokenAnswer : public LoginAnswers, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenAnswer, IsAcceptedOnlyWithBothTokensAndSetsTheAuthorization) {
  const TokenCase& test = GetParam();
  network().script("POST", kTokenPath, ScriptedAnswer::ok(test.body));
  // Scripted for refused answers as well, so that a wrongly accepted one would go on to the
  // account request and show up in the targets.
  network().script("GET", kAccountPath, ScriptedAnswer::ok(account_answer()));
  login_with_code(client_.client(), "code-1");
  ASSERT_TRUE(client_.settle());

  const std::vector<RecordedRequest> requests = network().requests();
  // A refusal has to stop after the first request, report once and leave no Authorization value
  // behind.
  if (!test.authorization) {
    EXPECT_EQ(targets(), std::vector<std::string>{"POST /auth/o/token/"});
    EXPECT_EQ(
        client_.statuses(),
        (std::vector<StatusReport>{{CRATEWAY_STATUS_LOGIN_FAILED, "Invalid token response."}}));
    EXPECT_EQ(client_.login_state(), kLoggedOut);
    EXPECT_EQ(network().authorization(), std::nullopt);
    return;
  }
  ASSERT_EQ(targets(), (std::vector<std::string>{"POST /auth/o/token/", "GET /my/account/"}));
  // The second request is the account request, the first one sent with the new access token.
  EXPECT_EQ(requests[1].authorization, test.authorization);
  EXPECT_EQ(client_.statuses(), std::vector<StatusReport>{kLoginSuccess});
  EXPECT_EQ(client_.login_state(), kLoggedIn);
  EXPECT_EQ(refresh_token_in_memory(), test.refresh_token);
  // The token file lies in the user's folder, which in a first login is known only from the id in
  // the account answer. The copy on disk must then match the one in memory.
  EXPECT_EQ(stored_refresh_token(), test.refresh_token);
}

// The lambda turns each case name into the test's suffix, as in
// CodeGrant/TokenAnswer.IsAcceptedOnlyWithBothTokensAndSetsTheAuthorization/NoAccessToken.
// GoogleTest needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(CodeGrant, TokenAnswer, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginAnswers, CodeGrantCarriesItsParametersInOrderAndThePkceVerifier) {
  std::string verifier;
  {
    const ClientLock lock(state().lock.mutex);
    // Called for its side effect: building the URL leaves the PKCE verifier in the login state,
    // and the URL itself is not used. The lock ends with this block, before the login starts.
    authorisation_url(state());
    verifier = state().login.pkce_verifier.value_or("");
  }
  ASSERT_FALSE(verifier.empty());
  network().script("POST", kTokenPath, ScriptedAnswer::ok(token_answer("a", "r")));
  login_with_code(client_.client(), "the code");
  ASSERT_TRUE(client_.settle());
  const std::vector<RecordedRequest> requests = network().requests();
  // No account answer is scripted, so the test asserts nothing about how the login ends and looks
  // only at the exchange.
  ASSERT_GE(requests.size(), 1u);
  // The space in "the code" arrives as it was given: at this level the parameters are still plain
  // names and values, not an encoded form.
  EXPECT_EQ(requests[0].parameters, (NameValueList{{"client_id", ScriptedClient::kClientId},
                                                   {"code", "the code"},
                                                   {"redirect_uri", ScriptedClient::kRedirectUri},
                                                   {"grant_type", "authorization_code"},
                                                   {"code_verifier", verifier}}));
  EXPECT_EQ(requests[0].authorization, std::nullopt);
  const ClientLock lock(state().lock.mutex);
  // Spent with the accepted exchange: a verifier is good for one code.
  EXPECT_FALSE(state().login.pkce_verifier);
}

struct FailureCase {
  const char* name;
  ScriptedAnswer token;
  // Nothing when the token exchange itself fails, because the login then never reaches the account
  // request.
  std::optional<ScriptedAnswer> account;
  std::string message;
};

void PrintTo(const FailureCase& test, std::ostream* out) {
  *out << test.name;
}

// The first three cases fail at the token exchange, the others at the account step. The last two
// get a successful HTTP answer whose body gives no integer id, so it is the profile set-up that
// fails.
const FailureCase kFailureCases[] = {
    {"CodeRefused", ScriptedAnswer::http(400), std::nullopt, "Unknown login code error."},
    {"CodeGrantWithoutNetwork", ScriptedAnswer::transport(kTransportSocketError), std::nullopt,
     "Network socket error. No internet?"},
    {"CodeGrantCanceled", ScriptedAnswer::transport(kTransportCanceled), std::nullopt, "Canceled."},
    {"AccountFails", ScriptedAnswer::ok(token_answer("a", "r")), ScriptedAnswer::http(500),
     "Unknown get user profile error."},
    {"AccountAnswerBroken", ScriptedAnswer::ok(token_answer("a", "r")),
     ScriptedAnswer::transport(kTransportInvalidResponse), "Invalid server response."},
    {"AccountWithoutId", ScriptedAnswer::ok(token_answer("a", "r")),
     ScriptedAnswer::ok(R"({"username":"dj"})"), "User profile save error."},
    {"AccountNotJson", ScriptedAnswer::ok(token_answer("a", "r")), ScriptedAnswer::ok("<html>"),
     "User profile save error."},
};

class LoginFailure : public LoginAnswers, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoginFailure, ReportsItsMessageAndStoresNoLogin) {
  const FailureCase& test = GetParam();
  network().script("POST", kTokenPath, test.token);
  if (test.account) {
    network().script("GET", kAccountPath, *test.account);
  }
  login_with_code(client_.client(), "code-1");
  ASSERT_TRUE(client_.settle());
  // Comparing the whole list also proves that the failure is reported once and with no other
  // status beside it.
  EXPECT_EQ(client_.statuses(),
            (std::vector<StatusReport>{{CRATEWAY_STATUS_LOGIN_FAILED, test.message}}));
  EXPECT_EQ(client_.login_state(), kLoggedOut);
  EXPECT_FALSE(has_profile());
  // This is the stored user id, which a failed first login must not leave for a later start to
  // find.
  EXPECT_FALSE(os::is_regular_file(client_.data_folder().file("u.txt")));
  EXPECT_TRUE(network().waiting().empty());
}

INSTANTIATE_TEST_SUITE_P(CodeGrant, LoginFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefreshCase {
  const char* name;
  // True starts from a logged-in user with a token file; false starts with nothing but a refresh
  // token in memory.
  bool with_profile;
  ScriptedAnswer refresh;
  std::optional<ScriptedAnswer> account;
  int32_t status_code;
  std::string status_text;  // "" for the authorisation URL
  int32_t login_state;
  bool profile_after;
  std::optional<std::string> refresh_token_after;  // in memory
  std::optional<std::string> stored_after;         // in the user's file, while a profile is held
};

void PrintTo(const RefreshCase& test, std::ostream* out) {
  *out << test.name;
}

// The outcome depends on who failed. An HTTP refusal means the token is dead: profile and token
// go, and the DJ is asked to authorise again. A lost network or a broken answer says nothing about
// the token, so a user with a profile stays logged in, and one without gets a failure but keeps
// the token.
const RefreshCase kRefreshCases[] = {
    {"Granted", true, ScriptedAnswer::ok(token_answer("a2", "r2")),
     ScriptedAnswer::ok(account_answer()), CRATEWAY_STATUS_LOGIN_SUCCESS, "Login success.",
     kLoggedIn, true, "r2", "r2"},
    // The old token died with the grant: the new one is on disk even though the login failed.
    {"GrantedThenAccountFails", true, ScriptedAnswer::ok(token_answer("a2", "r2")),
     ScriptedAnswer::http(503), CRATEWAY_STATUS_LOGIN_FAILED, "Unknown get user profile error.",
     kLoggedOut, true, "r2", "r2"},
    {"RefusedWithProfile", true, ScriptedAnswer::http(400), std::nullopt, CRATEWAY_STATUS_AUTHORIZE,
     "", kLoggedOut, false, std::nullopt, std::nullopt},
    {"RefusedWithoutProfile", false, ScriptedAnswer::http(401), std::nullopt,
     CRATEWAY_STATUS_AUTHORIZE, "", kLoggedOut, false, std::nullopt, std::nullopt},
    {"NoNetworkWithProfile", true, ScriptedAnswer::transport(kTransportSocketError), std::nullopt,
     CRATEWAY_STATUS_LOGIN_SUCCESS, "Login success.", kLoggedIn, true, "stored", "stored"},
    {"BrokenAnswerWithProfile", true, ScriptedAnswer::transport(kTransportInvalidResponse),
     std::nullopt, CRATEWAY_STATUS_LOGIN_SUCCESS, "Login success.", kLoggedIn, true, "stored",
     "stored"},
    {"NoNetworkWithoutProfile", false, ScriptedAnswer::transport(kTransportSocketError),
     std::nullopt, CRATEWAY_STATUS_LOGIN_FAILED, "No user found.", kLoggedOut, false, "in-memory",
     std::nullopt},
};

class RefreshOutcome : public LoginAnswers, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshOutcome, LeavesTheLoginItsOutcomeCallsFor) {
  const RefreshCase& test = GetParam();
  if (test.with_profile) {
    // The two copies differ on purpose. Where the refresh fails for want of a usable answer,
    // memory is expected to hold "stored" afterwards, which shows that the file's token replaced
    // the one in memory.
    client_.log_in(kUser, "in-memory");
    client_.store_refresh_token("stored");
  } else {
    const ClientLock lock(state().lock.mutex);
    state().login.refresh_token = "in-memory";
  }
  network().script("POST", kTokenPath, test.refresh);
  if (test.account) {
    network().script("GET", kAccountPath, *test.account);
  }
  start_refresh();
  ASSERT_TRUE(client_.settle());

  const std::vector<StatusReport> statuses = client_.statuses();
  // Fatal, because the lines below index the first report.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].code, test.status_code);
  if (test.status_text.empty()) {
    // A search with rfind limited to position 0 tests for a prefix. The rest of the URL carries
    // the code challenge, which has no fixed value to compare with.
    EXPECT_EQ(statuses[0].text.rfind(
                  std::string(ScriptedClient::kBaseUrl) + "/auth/o/authorize/?client_id=", 0),
              0u)
        << statuses[0].text;
  } else {
    EXPECT_EQ(statuses[0].text, test.status_text);
  }
  EXPECT_EQ(client_.login_state(), test.login_state);
  EXPECT_EQ(has_profile(), test.profile_after);
  EXPECT_EQ(refresh_token_in_memory(), test.refresh_token_after);
  // Without a profile there is no user folder to read the token from, so the file is left out of
  // the check.
  if (test.with_profile && test.profile_after) {
    EXPECT_EQ(stored_refresh_token(), test.stored_after);
  }
}

INSTANTIATE_TEST_SUITE_P(RefreshGrant, RefreshOutcome, ::testing::ValuesIn(kRefreshCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginAnswers, ResumeSendsTheStoredRefreshTokenForTheStoredUser) {
  client_.log_in(kUser, "in-memory");
  client_.store_refresh_token("stored");
  {
    // As a new start finds it: only the files remain.
    const ClientLock lock(state().lock.mutex);
    // Clears the account, the token and the login state but leaves the data folder alone, so
    // whatever resume sends must have come from disk: "stored", not "in-memory".
    state().user = UserAccount{};
    state().login.refresh_token.reset();
    client_.client().login_state = kLoggedOut;
  }
  resume(client_.client());
  // Waits for the request alone. No answer is scripted, so the login must still be in progress,
  // with nothing reported yet.
  const std::optional<RecordedRequest> refresh = network().wait_for_request(0);
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->method, "POST");
  EXPECT_EQ(refresh->target, kTokenPath);
  EXPECT_EQ(refresh->parameters, (NameValueList{{"client_id", ScriptedClient::kClientId},
                                                {"refresh_token", "stored"},
                                                {"grant_type", "refresh_token"}}));
  EXPECT_EQ(client_.login_state(), kLoginInProgress);
  EXPECT_TRUE(client_.statuses().empty());
}

TEST_F(LoginAnswers, ResumeWithoutAStoredLoginAsksForAuthorisationWithTheTextsUnescaped) {
  // Holds a question mark, an equals sign, an ampersand and a space, each of which URL escaping
  // would change. The expected text below contains them exactly as written here.
  const std::string redirect = "https://host.test/done?deck=a&b c";
  state().identity.redirect_uri = redirect;
  resume(client_.client());
  const std::vector<StatusReport> statuses = client_.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].code, CRATEWAY_STATUS_AUTHORIZE);
  const std::string expected_start = std::string(ScriptedClient::kBaseUrl) +
                                     "/auth/o/authorize/?client_id=" + ScriptedClient::kClientId +
                                     "&response_type=code&redirect_uri=" + redirect +
                                     "&code_challenge=";
  // The URL is checked from both ends, leaving out only the challenge value in the middle.
  EXPECT_EQ(statuses[0].text.rfind(expected_start, 0), 0u) << statuses[0].text;
  const std::string method = "&code_challenge_method=S256";
  EXPECT_EQ(statuses[0].text.substr(statuses[0].text.size() - method.size()), method);
  // Asking for authorisation is purely local: with no stored login there is no token to send.
  EXPECT_TRUE(network().requests().empty());
}

// Which answer of a login arrives after the DJ logged out, and what it says.
struct LateAnswerCase {
  const char* name;
  ScriptedAnswer refresh;
  std::optional<ScriptedAnswer> account;  // the late one, when the refresh was accepted
};

void PrintTo(const LateAnswerCase& test, std::ostream* out) {
  *out << test.name;
}

// Exactly one answer in each case is held back until the test releases it. In the first three it
// is the refresh answer; in the last two the refresh goes through and the account answer is the
// late one.
const LateAnswerCase kLateAnswers[] = {
    {"RefreshGranted", ScriptedAnswer::ok(token_answer("late", "late-r")).held(), std::nullopt},
    {"RefreshRefused", ScriptedAnswer::http(400).held(), std::nullopt},
    {"RefreshWithoutNetwork", ScriptedAnswer::transport(kTransportSocketError).held(),
     std::nullopt},
    {"AccountAccepted", ScriptedAnswer::ok(token_answer("a2", "r2")),
     ScriptedAnswer::ok(account_answer()).held()},
    {"AccountFailed", ScriptedAnswer::ok(token_answer("a2", "r2")),
     ScriptedAnswer::http(500).held()},
};

class LogoutBeforeTheAnswer : public LoginAnswers,
                              public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(LogoutBeforeTheAnswer, LeavesTheUserLoggedOut) {
  const LateAnswerCase& test = GetParam();
  client_.log_in(kUser);
  client_.store_refresh_token("stored");
  network().script("POST", kTokenPath, test.refresh);
  if (test.account) {
    network().script("GET", kAccountPath, *test.account);
  }
  start_refresh();
  ASSERT_TRUE(client_.settle());
  const std::vector<size_t> held = network().waiting();
  ASSERT_EQ(held.size(), 1u);

  logout(client_.client());
  network().release(held[0]);
  ASSERT_TRUE(client_.settle());

  EXPECT_EQ(client_.statuses(),
            (std::vector<StatusReport>{{CRATEWAY_STATUS_LOGGED_OUT,
                                        std::string(ScriptedClient::kBaseUrl) + "/auth/logout/"}}));
  EXPECT_EQ(client_.login_state(), kLoggedOut);
  EXPECT_FALSE(has_profile());
  EXPECT_EQ(network().requests().size(), held[0] + 1) << "the late answer sent a request";
  EXPECT_EQ(network().authorization(), std::nullopt);
  EXPECT_FALSE(os::is_regular_file(client_.data_folder().file("u.txt")));
}

INSTANTIATE_TEST_SUITE_P(Refresh, LogoutBeforeTheAnswer, ::testing::ValuesIn(kLateAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// Polls condition under the client lock until it holds; false after the network's patience.
bool wait_under_lock(ClientState& state, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + ScriptedNetwork::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      const ClientLock lock(state.lock.mutex);
      if (condition()) {
        return true;
      }
    }
    std::this_thread::yield();
  }
  return false;
}

// The login's last step starts the library with the client lock released; a logout in that
// stretch ends the session, and the step, taking the lock again, must not log the user back in.
TEST_F(LoginAnswers, LogoutWhileTheLibraryStartsLeavesTheUserLoggedOut) {
  network().script("POST", kTokenPath, ScriptedAnswer::ok(token_answer("a", "r")));
  network().script("GET", kAccountPath, ScriptedAnswer::ok(account_answer()));
  std::shared_lock<std::shared_mutex> library_held(state().library_gate);
  login_with_code(client_.client(), "code-1");
  // The profile is set up under the lock, which the step releases only to start the library.
  ASSERT_TRUE(wait_under_lock(state(), [this] {
    return state().user.profile != nullptr && client_.client().login_state == kLoginInProgress;
  }));
  std::thread logging_out([this] { logout(client_.client()); });
  ASSERT_TRUE(
      wait_under_lock(state(), [this] { return client_.client().login_state == kLoggedOut; }));
  library_held.unlock();
  logging_out.join();
  ASSERT_TRUE(client_.settle());

  const StatusReport logged_out{CRATEWAY_STATUS_LOGGED_OUT,
                                std::string(ScriptedClient::kBaseUrl) + "/auth/logout/"};
  EXPECT_EQ(client_.statuses(), std::vector<StatusReport>{logged_out});
  EXPECT_EQ(client_.login_state(), kLoggedOut);
  EXPECT_FALSE(has_profile());
  // Logged out for real: the next login(NULL) asks for authorisation again.
  resume(client_.client());
  const std::vector<StatusReport> statuses = client_.statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].code, CRATEWAY_STATUS_AUTHORIZE);
}

struct OlderAnswerCase {
  const char* name;
  ScriptedAnswer answer;
};

void PrintTo(const OlderAnswerCase& test, std::ostream* out) {
  *out << test.name;
}

class OlderCodeGrantAnsweredLast : public LoginAnswers,
                                   public ::testing::WithParamInterface<OlderAnswerCase> {};

TEST_P(OlderCodeGrantAnsweredLast, ChangesNothingOfTheNewerLogin) {
  // Answers scripted for one path are handed out in order, so the held one goes to the first code.
  // The parameter is const, hence the copy that is marked as held.
  network().script("POST", kTokenPath, ScriptedAnswer(GetParam().answer).held());
  network().script("POST", kTokenPath, ScriptedAnswer::ok(token_answer("a-new", "r-new")));
  network().script("GET", kAccountPath, ScriptedAnswer::ok(account_answer()));
  login_with_code(client_.client(), "first code");
  login_with_code(client_.client(), "second code");
  ASSERT_TRUE(client_.settle());
  // The newer login has to finish while the older exchange is still unanswered; otherwise the
  // release below would not test a stale answer.
  ASSERT_EQ(client_.statuses(), std::vector<StatusReport>{kLoginSuccess});

  // Request 0 is the first code's exchange, 1 the second code's, and 2 the account request of the
  // newer login.
  network().release(0);
  ASSERT_TRUE(client_.settle());
  EXPECT_EQ(client_.statuses(), std::vector<StatusReport>{kLoginSuccess});
  EXPECT_EQ(client_.login_state(), kLoggedIn);
  // Still three: acting on the old grant would send a second account request and make it four.
  EXPECT_EQ(network().requests().size(), 3u);
  EXPECT_EQ(network().authorization(), std::string("Bearer a-new"));
  EXPECT_EQ(refresh_token_in_memory(), std::string("r-new"));
}

// Each outcome could harm the newer login in its own way: a grant by replacing its tokens, a
// refusal by logging it out, a network error by reporting a failure.
INSTANTIATE_TEST_SUITE_P(
    CodeGrant, OlderCodeGrantAnsweredLast,
    ::testing::Values(
        OlderAnswerCase{"Granted", ScriptedAnswer::ok(token_answer("a-old", "r-old"))},
        OlderAnswerCase{"Refused", ScriptedAnswer::http(400)},
        OlderAnswerCase{"WithoutNetwork", ScriptedAnswer::transport(kTransportSocketError)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crateway::testing
