// The login as a host drives it: the authorisation URL on the status callback, the browser's
// redirect with a code, crateway_login, and every outcome the service can give, end to end
// against the reference service.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "browser_standin/browser_standin.h"
#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "host_harness/host_login.h"
#include "host_harness/linked_plugin.h"
#include "os/files.h"
#include "support/client_idle.h"
#include "support/file_bytes.h"
#include "support/live_service_test.h"
#include "support/manual_clock.h"
#include "support/process_threads.h"
#include "support/service_faults.h"

namespace crateway::testing {
namespace {

using devservice::kDefaultUserId;
using devservice::kDemoClientId;
using devservice::TokenAnswerStyle;
using harness::ResultEvent;
using harness::StatusEvent;
using standin::authorise_in_browser;

// Drives slot 0 through the plug-in's C interface and judges each login by the statuses the
// recorder collects, the files left in the data folder and the requests the service saw. Most
// tests begin with log_in(), change one thing (a fault, a missing file, a logout), call restart()
// and read next_outcome(). One recorder serves a whole test, so it has to be cleared wherever an
// older status could pass for the awaited one. The helpers further down read /proc to tell which
// threads run and which files are open.
constexpr int32_t kSlot = 0;

class LoginFlow : public LiveServiceTest {
 protected:
  // The base comes first because it provides what the next line uses. The recorder is attached
  // before a test starts the slot, so the first status of a start is not lost.
  void SetUp() override {
    LiveServiceTest::SetUp();
    recorder().attach(harness::linked_plugin(), kSlot);
  }
  // Closes the slot while the base's service and recorder still exist. Some tests have closed it
  // already or never started it, so the close must also work on an empty slot.
  void TearDown() override {
    crateway_close(kSlot);
    LiveServiceTest::TearDown();
  }

  std::string user_folder() const { return data_.file(std::to_string(kDefaultUserId)); }

  // CRATEWAY_OK only says that the start was accepted; how the login went comes later as a status.
  int32_t init() {
    return harness::init_slot(harness::linked_plugin(), {kSlot, data_.path(), kDemoClientId});
  }

  // Starts the slot and returns the authorisation URL it asked for.
  std::string init_and_get_authorisation_url() {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns a string.
    EXPECT_EQ(init(), CRATEWAY_OK);
    auto status = recorder().wait_status_code(kSlot, CRATEWAY_STATUS_AUTHORIZE);
    // When no request for authorisation came, the empty text goes on to the caller, whose check of
    // the browser's code then fails.
    return status ? status->text : "";
  }

  // The whole first login, as the service's default user.
  void log_in() { ASSERT_TRUE(live().log_in(kSlot, data_.path(), kDefaultUserId)); }

  // Closes the slot and starts it again on the same data folder.
  void restart() {
    // The clear stands between the close and the start: earlier, a status from the old client
    // could still slip in; later, it could throw away the first status of the new one.
    crateway_close(kSlot);
    recorder().clear();
    ASSERT_EQ(init(), CRATEWAY_OK);
  }

  // The outcome is a success, a failure or a new request for authorisation, whichever is recorded
  // first, so a leftover status would be returned in place of the new one. Callers clear the
  // recorder beforehand, mostly through restart().
  std::optional<StatusEvent> next_outcome() {
    return harness::wait_login_outcome(recorder(), kSlot, 0);
  }
};

// The second start is given no code, so its success can only come from the files that the first
// login wrote.
TEST_F(LoginFlow, CodeLoginStoresTheLoginAndTheNextStartResumesIt) {
  log_in();
  EXPECT_TRUE(os::is_regular_file(data_.file("u.txt")));
  EXPECT_TRUE(os::is_regular_file(user_folder() + "/u.txt"));
  EXPECT_TRUE(os::is_regular_file(user_folder() + "/r.txt"));

  restart();
  const auto outcome = next_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, CRATEWAY_STATUS_LOGIN_SUCCESS) << outcome->text;
  // A login that is already done is not resumed again.
  ASSERT_EQ(crateway_login(kSlot, nullptr), CRATEWAY_OK);
  // restart() emptied the recorder, so the one status is the success of the resume. A second
  // resume reported by the call above would make it two.
  EXPECT_EQ(recorder().statuses().size(), 1u);
}

TEST_F(LoginFlow, CodeGrantCarriesThePkceVerifierOfTheAuthorisationUrl) {
  log_in();
  bool verifier_sent = false;
  for (const auto& request : service().requests()) {
    // A refresh grant goes to the same path, so the grant type in the body picks out the code
    // login. Only the presence of the verifier is looked for, not its value.
    if (request.path == "/v4/auth/o/token/" &&
        request.body.find("grant_type=authorization_code") != std::string::npos) {
      verifier_sent = request.body.find("&code_verifier=") != std::string::npos;
    }
  }
  EXPECT_TRUE(verifier_sent);
}

TEST_F(LoginFlow, RefreshRotatesTheStoredToken) {
  log_in();
  const std::string first = read_bytes(user_folder() + "/r.txt");
  restart();
  // The file is read only after the success is reported; read any earlier it could still hold the
  // old token.
  ASSERT_TRUE(recorder().wait_status_code(kSlot, CRATEWAY_STATUS_LOGIN_SUCCESS));
  EXPECT_NE(read_bytes(user_folder() + "/r.txt"), first);
  // The rotated token is the one on disk: a third start resumes too.
  restart();
  const auto outcome = next_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, CRATEWAY_STATUS_LOGIN_SUCCESS) << outcome->text;
}

// The second start shows that the stored login works. The third refreshes the token and then fails
// on the account, and the fourth can succeed only if the token from that failed start was stored.
TEST_F(LoginFlow, RotatedTokenSurvivesAFailingAccountRequest) {
  log_in();
  restart();
  ASSERT_TRUE(recorder().wait_status_code(kSlot, CRATEWAY_STATUS_LOGIN_SUCCESS));
  // The token path has no fault, so the refresh goes through and the start fails at the account
  // request after it.
  service().set_fault("/v4/my/account/", make_fault(503, -1, 0, 1));
  restart();
  const auto failed = next_outcome();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, CRATEWAY_STATUS_LOGIN_FAILED);
  EXPECT_EQ(failed->text, "Unknown get user profile error.");
  service().clear_faults();
  restart();
  const auto outcome = next_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, CRATEWAY_STATUS_LOGIN_SUCCESS) << outcome->text;
}

// A row of the table below, which also holds an answer that succeeds. The style shapes the
// service's token answer, and code and text are the status expected from it.
struct FailureCase {
  const char* name;
  TokenAnswerStyle style;
  bool use_bad_code;
  int32_t code;
  const char* text;
};

TEST_F(LoginFlow, CodeGrantOutcomes) {
  // The order matters. The last row logs in and stores its login, so a row placed after it would
  // resume that login instead of asking for authorisation, and would get no URL.
  const FailureCase cases[] = {
      {"unknown code", TokenAnswerStyle::normal, true, CRATEWAY_STATUS_LOGIN_FAILED,
       "Unknown login code error."},
      {"no refresh token", TokenAnswerStyle::without_refresh_token, false,
       CRATEWAY_STATUS_LOGIN_FAILED, "Invalid token response."},
      {"not json", TokenAnswerStyle::not_json, false, CRATEWAY_STATUS_LOGIN_FAILED,
       "Invalid token response."},
      {"names in other case", TokenAnswerStyle::upper_case_names, false,
       CRATEWAY_STATUS_LOGIN_SUCCESS, "Login success."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    recorder().clear();
    // In the first round the slot has not been started yet; in later rounds this ends the client
    // of the row before.
    crateway_close(kSlot);
    const std::string url = init_and_get_authorisation_url();
    const auto code = authorise_in_browser(url, service().ca_file());
    ASSERT_TRUE(code);
    // Drops the request for authorisation just answered. It counts as a login outcome, so
    // next_outcome() would return it instead of the answer to the code.
    recorder().clear();
    service().set_token_answer_style(c.style);
    crateway_login(kSlot, c.use_bad_code ? "not-a-code" : code->c_str());
    const auto outcome = next_outcome();
    // Set back before the assertions, since a failing ASSERT leaves the test at once and would
    // skip it.
    service().set_token_answer_style(TokenAnswerStyle::normal);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_EQ(outcome->text, c.text);
  }
}

// The token file is still on disk, but the service no longer accepts it. That is reported not as a
// failed login but as a request for authorisation with a fresh URL.
TEST_F(LoginFlow, RefusedRefreshAsksForAuthorisationAgain) {
  log_in();
  service().revoke_refresh_tokens();
  restart();
  const auto outcome = next_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, CRATEWAY_STATUS_AUTHORIZE);
  EXPECT_NE(outcome->text.find("/auth/o/authorize/?client_id="), std::string::npos);
}

// With no answer from the service, the profile and token on disk are enough, and the host sees the
// same status and text as after an online login.
TEST_F(LoginFlow, UnreachableServiceLogsTheStoredUserInOffline) {
  log_in();
  service().set_refuse_connections(true);
  restart();
  const auto outcome = next_outcome();
  service().set_refuse_connections(false);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, CRATEWAY_STATUS_LOGIN_SUCCESS);
  EXPECT_EQ(outcome->text, "Login success.");
}

// A DJ who logs out while the stored login is being refreshed stays logged out, whatever the
// late answer says: the refresh belonged to the login that ended.
// The parameter cuts the late answer after that many body bytes (-1: the token is granted).
class LogoutDuringTheRefresh : public LoginFlow, public ::testing::WithParamInterface<int64_t> {};

TEST_P(LogoutDuringTheRefresh, TheLateAnswerChangesNothing) {
  log_in();
  // The delay keeps the refresh unanswered while the logout below runs. With -1 the answer arrives
  // whole and grants a token; with 0 its body is cut to nothing.
  service().set_fault("/v4/auth/o/token/", make_fault(0, GetParam(), 700, 1));
  restart();
  ASSERT_EQ(crateway_logout(kSlot), CRATEWAY_OK);
  ASSERT_TRUE(recorder().wait_status_code(kSlot, CRATEWAY_STATUS_LOGGED_OUT));
  // Until the late answer, and an account request it could have started, are answered.
  ASSERT_TRUE(wait_until_idle(kSlot));
  service().clear_faults();
  // restart() cleared the recorder, so these are the statuses of the second start alone.
  for (const StatusEvent& status : recorder().statuses()) {
    EXPECT_NE(status.code, CRATEWAY_STATUS_LOGIN_SUCCESS);
    EXPECT_NE(status.code, CRATEWAY_STATUS_LOGIN_FAILED) << status.text;
  }
  // Checked after the late answer has been handled: a token stored from it would bring r.txt back
  // after the logout had deleted it.
  EXPECT_FALSE(os::is_regular_file(data_.file("u.txt")));
  EXPECT_FALSE(os::is_regular_file(user_folder() + "/r.txt"));
  const char* names[] = {"q"};
  const char* values[] = {"a"};
  // Silence on the status callback could hide a login that took effect, so a query asks for the
  // login state itself.
  crateway_query(kSlot, "/catalog/search/", nullptr, CRATEWAY_METHOD_GET, names, values, 1, nullptr,
                 nullptr, 0, nullptr);
  // Any result will do, because this is the only query the test makes.
  const auto refused = recorder().wait_result([](const ResultEvent&) { return true; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, CRATEWAY_RESULT_LOGIN_REQUIRED);
}

INSTANTIATE_TEST_SUITE_P(TokenGranted, LogoutDuringTheRefresh, ::testing::Values(-1));
INSTANTIATE_TEST_SUITE_P(NoAnswer, LogoutDuringTheRefresh, ::testing::Values(0));

TEST_F(LoginFlow, MissingStoredAccountAsksForAuthorisation) {
  log_in();
  // The token file and the u.txt at the top of the data folder stay, so this shows that a token
  // without its account does not resume.
  os::remove_file(user_folder() + "/u.txt");
  restart();
  const auto outcome = next_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, CRATEWAY_STATUS_AUTHORIZE);
}

TEST_F(LoginFlow, CloseWhileTheResumeIsInFlightFreesTheClientOnlyAfterItsAnswer) {
  log_in();
  // The first client is closed before the threads are counted, so the count below does not include
  // its own.
  crateway_close(kSlot);
  const int threads_before = thread_count();
  service().set_fault("/v4/auth/o/token/", make_fault(0, -1, 500, 1));
  // In place before the new client starts, so that its worker waits on the driven clock from the
  // beginning.
  ManualClockScope clock;
  ASSERT_EQ(init(), CRATEWAY_OK);
  // Noted before the close. The recorder is not cleared here, so the test compares counts rather
  // than expecting none.
  const size_t statuses = recorder().statuses().size();
  crateway_close(kSlot);
  // The worker wakes and waits, tick by tick, for the refresh answer; a state freed too early
  // would be used by that answer's handler (the sanitizer build would catch it).
  bool ended = false;
  // Each step moves the driven clock by 100 and sleeps 5 ms of real time. All 400 steps give the
  // delayed answer at least 2 seconds (400 x 5 ms) before the test gives up.
  for (int step = 0; step < 400 && !ended; ++step) {
    clock->advance(100);
    clock->settle();
    ended = thread_count() <= threads_before;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ended);
  // A client that is shutting down reports nothing.
  EXPECT_EQ(recorder().statuses().size(), statuses);
}

TEST_F(LoginFlow, LogoutReportsTheLogoutUrlAndDeletesTheStoredLogin) {
  log_in();
  ASSERT_EQ(crateway_logout(kSlot), CRATEWAY_OK);
  // The deletions are checked once this status has arrived, not when the call above returns.
  const auto outcome = recorder().wait_status_code(kSlot, CRATEWAY_STATUS_LOGGED_OUT);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, service().base_url() + "/auth/logout/");
  EXPECT_FALSE(os::is_regular_file(data_.file("u.txt")));
  EXPECT_FALSE(os::is_regular_file(user_folder() + "/u.txt"));
  EXPECT_FALSE(os::is_regular_file(user_folder() + "/r.txt"));
  restart();
  EXPECT_TRUE(recorder().wait_status_code(kSlot, CRATEWAY_STATUS_AUTHORIZE));
}

// The entries of a /proc folder (os::list_files lists regular files only).
std::vector<std::string> proc_entries(const std::string& folder) {
  std::vector<std::string> entries;
  // A folder that cannot be opened gives an empty list.
  if (DIR* dir = opendir(folder.c_str())) {
    // An entry is valid only until the next readdir(), so its name is copied into a string. Names
    // that start with a dot are skipped, which leaves out "." and "..".
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') {
        entries.emplace_back(entry->d_name);
      }
    }
    closedir(dir);
  }
  return entries;
}

// Names of this process's threads, and the files it has open, from /proc.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const std::string& task : proc_entries("/proc/self/task")) {
    std::string name = read_bytes("/proc/self/task/" + task + "/comm");
    // The kernel ends comm with a newline, so "cw0-worker\n" becomes "cw0-worker". The empty check
    // comes first because back() needs at least one character.
    if (!name.empty() && name.back() == '\n') {
      name.pop_back();
    }
    names.push_back(name);
  }
  return names;
}

bool has_open_file(const std::string& path) {
  for (const std::string& fd : proc_entries("/proc/self/fd")) {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + fd;
    // readlink() writes no closing zero. The zeroed buffer and the size less one make sure that
    // there is one. Links that cannot be read, such as that of the folder listing itself, which is
    // closed by now, are passed over.
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) {
      return true;
    }
  }
  return false;
}

bool has_thread(const std::string& name) {
  const std::vector<std::string> names = thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(LoginFlow, LogoutClosesTheUsersDatabaseAndEndsItsNamedThreads) {
  log_in();
  const std::string database = user_folder() + "/sqlite3.db";
  // Seeing the file open and the threads running first gives the checks after the logout their
  // meaning.
  EXPECT_TRUE(has_open_file(database));
  for (const char* name : {"cw0-worker", "cw0-analytics", "cw0-upload"}) {
    EXPECT_TRUE(has_thread(name)) << name;
  }
  ASSERT_EQ(crateway_logout(kSlot), CRATEWAY_OK);
  ASSERT_TRUE(recorder().wait_status_code(kSlot, CRATEWAY_STATUS_LOGGED_OUT));
  EXPECT_FALSE(has_open_file(database));
  EXPECT_FALSE(has_thread("cw0-analytics"));
  EXPECT_FALSE(has_thread("cw0-upload"));
  EXPECT_TRUE(has_thread("cw0-worker")) << "the client lives on until its close";
}

TEST_F(LoginFlow, ADataFolderWhoseParentIsMissingFailsTheLoginWithItsReason) {
  crateway_close(kSlot);
  // Nothing creates "missing", so the folder lacks its parent. The start still returns CRATEWAY_OK
  // and asks for authorisation; the trouble shows only once a login has to open the user's
  // library.
  const std::string folder = data_.file("missing") + "/data";
  ASSERT_EQ(harness::init_slot(harness::linked_plugin(), {kSlot, folder, kDemoClientId}),
            CRATEWAY_OK);
  const auto asked = recorder().wait_status_code(kSlot, CRATEWAY_STATUS_AUTHORIZE);
  ASSERT_TRUE(asked);
  const auto code = authorise_in_browser(asked->text, service().ca_file());
  ASSERT_TRUE(code);
  // Removes the request for authorisation, which would otherwise be taken for the outcome of the
  // login.
  recorder().clear();
  crateway_login(kSlot, code->c_str());
  const auto outcome = next_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, CRATEWAY_STATUS_LOGIN_FAILED);
  EXPECT_EQ(outcome->text, "User library open error.");
  // Logged out: a deck's open is refused as needing a login rather than failing on storage.
  EXPECT_EQ(crateway_opentrack(kSlot, devservice::kFirstCatalogTrack, nullptr), nullptr);
  const auto refused = recorder().wait_track(
      [](const harness::TrackEvent& e) { return e.code == CRATEWAY_LOAD_LOGIN_REQUIRED; });
  EXPECT_TRUE(refused);
}

TEST_F(LoginFlow, NoSecretReachesTheHost) {
  log_in();
  restart();
  ASSERT_TRUE(recorder().wait_status_code(kSlot, CRATEWAY_STATUS_LOGIN_SUCCESS));
  for (const auto& request : service().requests()) {
    if (request.path != "/v4/auth/o/token/") {
      continue;
    }
    // These are the statuses after restart(), while the service's list also holds the requests of
    // the first login. Its code and both refresh tokens are therefore looked for as well.
    for (const auto& status : recorder().statuses()) {
      for (const char* member : {"code=", "refresh_token="}) {
        const size_t at = request.body.find(member);
        // A request carries either a code or a refresh token, so one of the two members is missing
        // each time.
        if (at == std::string::npos) {
          continue;
        }
        // Takes the first 20 characters after the equals sign, so a status that quoted only the
        // start of a secret is caught too.
        const std::string value = request.body.substr(at + std::string(member).size(), 20);
        EXPECT_EQ(status.text.find(value), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace crateway::testing
