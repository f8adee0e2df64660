// The answers of one DJ's login that arrive after a logout and the next DJ's login, one kind of
// answer at a time: whatever the service says in them, the next session stays exactly as its
// own login left it, and the host hears only the final report the header promises (a query's
// result callback, once, under its own handle, "Login required."; a track's load, once, at the
// logout that ends it). Also the start of that next login: its code grant carries nothing of
// the session before.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "auth/authorisation_flow.h"
#include "auth/credential_files.h"
#include "catalog/playlists.h"
#include "catalog/query_gate.h"
#include "client/heartbeat.h"
#include "crateway/crateway.h"
#include "events/play_events.h"
#include "events/track_play_event.h"
#include "json/json.h"
#include "library/library.h"
#include "net/transport_code.h"
#include "os/files.h"
#include "store/asset_store.h"
#include "support/log_capture.h"
#include "support/scripted_client.h"
#include "track_events.h"

namespace crateway::testing {
namespace {

// The two ids differ so that what one login leaves behind can be told from the other's.
// user_folder() uses the id in decimal as the folder name, so A's files lie under 1111 and B's
// under 2222.
constexpr int64_t kUserA = 1111;
constexpr int64_t kUserB = 2222;
constexpr const char* kTokenPath = "/auth/o/token/";
constexpr const char* kAccountPath = "/my/account/";
// A marker that log_in_b() writes once B's login has settled. A late answer that set the upkeep
// time would replace it, and the comparison of the two snapshots would show that.
constexpr int32_t kUpkeepTimeOfB = 424242;

// Makes an opaque user value that is only compared, never dereferenced. The step through intptr_t
// widens the int to pointer size before the cast.
void* tag(int n) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(n));
}

// For "B" this gives access-B and refresh-B, which is why the tests expect the authorization
// "Bearer access-B" after B's login. Each login uses its own suffix, so a token that strays into
// another session can be recognised.
std::string token_answer(const std::string& who) {
  return R"({"access_token":"access-)" + who + R"(","refresh_token":"refresh-)" + who + R"("})";
}

std::string account_answer(int64_t id) {
  return R"({"id":)" + std::to_string(id) + R"(,"username":"dj-)" + std::to_string(id) + "\"}";
}

// One entry with a count of 1 against 100 per page, so the whole list fits in a single answer. The
// id stands for a playlist or for a track, depending on the path it is scripted for.
std::string playlist_page(int64_t id) {
  return R"({"count":1,"per_page":100,"results":[{"id":)" + std::to_string(id) +
         R"(,"updated_on":"2026-11-01T10:00:00"}]})";
}

// Public: the cases of the table act on it.
class SessionAnswers : public ::testing::Test {
 public:
  ScriptedNetwork& network() { return client_.network(); }
  ClientState& state() { return client_.state(); }

  // The answer comes back through the client's recording callback, so the tests find it in
  // client_.results() and recognise it by user_value.
  void ask(const std::string& path, void* user_value) {
    query(state(), ScriptedClient::result_function(), user_value,
          std::make_unique<ApiRequest>(path));
  }

  // DJ B (or A again) logs in with a code while A's held answer waits; B's own answers come at
  // once.
  void log_in_b(int64_t user = kUserB) {
    // Both answers are scripted before the login starts, because the login sends the two requests
    // on its own, the account request following the token answer.
    network().script("POST", kTokenPath, ScriptedAnswer::ok(token_answer("B")));
    network().script("GET", kAccountPath, ScriptedAnswer::ok(account_answer(user)));
    login_with_code(client_.client(), "code-B");
    // A failed ASSERT leaves only this helper and the calling test runs on. The table test
    // therefore checks login_state, user and authorization itself before it compares anything.
    ASSERT_TRUE(client_.settle());
    const ClientLock lock(state().lock.mutex);
    // Written after settle(), so that B's own login can no longer change it, and under the mutex
    // that guards the client state.
    state().playlist_upkeep_time = kUpkeepTimeOfB;
  }

  // Everything of B's session that a late answer of A could change.
  struct SessionOfB {
    int32_t login_state = 0;
    std::optional<std::string> authorization;
    // Stays empty while there is no profile.
    std::optional<int64_t> user_id;
    std::optional<std::string> refresh_token;
    // Read back from the credential store, apart from the token held in memory, so a late answer
    // that changed only one of the two still shows.
    std::optional<std::string> stored_refresh_token;
    std::vector<std::string> playlist_files;
    int32_t upkeep_time = 0;
    bool request_waiting_for_a_refresh = false;
  };

  // Copies the session under a single hold of the mutex, so that all the fields belong to one
  // moment. The result holds copies and no references, which lets the test keep one snapshot from
  // before the late answer and compare it with one taken after.
  SessionOfB session_of_b() {
    const ClientLock lock(state().lock.mutex);
    SessionOfB session;
    session.login_state = client_.client().login_state;
    session.authorization = network().authorization();
    // The id counts only together with a profile. Without one the optional stays empty, which
    // differs from every id, zero included.
    if (state().user.profile) {
      session.user_id = state().user.user_id;
    }
    session.refresh_token = state().login.refresh_token;
    session.stored_refresh_token = read_refresh_token(state().identity, state().user);
    if (state().user.playlists_folder) {
      session.playlist_files = os::list_files(*state().user.playlists_folder);
    }
    session.upkeep_time = state().playlist_upkeep_time;
    // Only the presence of a parked request is recorded. A late 401 that parked A's request in B's
    // session would turn this from false to true.
    session.request_waiting_for_a_refresh = state().requests.pending_request != nullptr;
    return session;
  }

  // GoogleTest builds a new fixture object for each test, so no login, script or recorded request
  // carries over from one case to the next.
  ScriptedClient client_;
};

// Looks only at what the code grant sends. The login is answered with 400 because its outcome does
// not matter here; the header was fixed when the request went out.
TEST_F(SessionAnswers, TheFirstRequestAfterALogoutCarriesNoAuthorization) {
  client_.log_in(kUserA);
  // Makes sure there is a value to lose. Without this check the test would also pass if A's login
  // had never set an authorization.
  ASSERT_EQ(network().authorization(), std::string("Bearer access-1"));
  logout(client_.client());
  network().script("POST", kTokenPath, ScriptedAnswer::http(400));
  login_with_code(client_.client(), "code-B");
  // Index 0 is the code grant, because client_.log_in() sets up A's session without a recorded
  // request and the logout sends none either.
  const std::optional<RecordedRequest> code_grant = network().wait_for_request(0);
  ASSERT_TRUE(code_grant);
  EXPECT_EQ(code_grant->target, kTokenPath);
  EXPECT_EQ(code_grant->authorization, std::nullopt);
}

// What DJ A left on its way: the request sent, with its answer scripted and held back.
struct LateAnswerCase {
  // Becomes part of the generated test name, so it must be unique in the table and hold only
  // characters that GoogleTest accepts there, with no spaces or dashes.
  const char* name;
  // Must leave exactly one request waiting on a held answer. The test asserts that count before it
  // logs A out.
  std::function<void(SessionAnswers&, ScriptedNetwork&)> send;
  // Whether the host is owed a result for tag(1): a query's or a playlist request's.
  bool result_owed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const LateAnswerCase& test, std::ostream* out) {
  *out << test.name;
}

// Gives A a session without a login over the network, with the same refresh token in memory and in
// the store.
void logged_in_as_a(ScriptedClient& client) {
  client.log_in(kUserA, "refresh-A");
  client.store_refresh_token("refresh-A");
}

const LateAnswerCase kLateAnswers[] = {
    {"CodeGrant",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       // Here A never gets as far as a session: the logout comes while the token answer is still
       // held. If that answer counted later, access-A would replace access-B.
       network.script("POST", kTokenPath, ScriptedAnswer::ok(token_answer("A")).held());
       login_with_code(test.client_.client(), "code-A");
     },
     false},
    {"RefreshGrant",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       network.script("POST", kTokenPath, ScriptedAnswer::ok(token_answer("A2")).held());
       ClientState& state = test.client_.state();
       // The lock is passed as a temporary, so this thread no longer holds the mutex when the
       // statement ends and the test can go on to settle().
       start_refresh_and_unlock(state, ClientLock(state.lock.mutex), nullptr);
     },
     false},
    {"RefreshRefused",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       // A refusal taken for B's would show in the login state, the refresh tokens or the status
       // callback, all of which the test compares.
       network.script("POST", kTokenPath, ScriptedAnswer::http(400).held());
       ClientState& state = test.client_.state();
       start_refresh_and_unlock(state, ClientLock(state.lock.mutex), nullptr);
     },
     false},
    {"RefreshWithoutNetwork",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       // A failure below HTTP: the late answer has no status code at all, only a transport error.
       network.script("POST", kTokenPath, ScriptedAnswer::transport(kTransportSocketError).held());
       ClientState& state = test.client_.state();
       start_refresh_and_unlock(state, ClientLock(state.lock.mutex), nullptr);
     },
     false},
    {"Account",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       // The token answer is not held, so A has an access token but no profile when the logout
       // comes. Only the account answer is still waiting, which keeps the number of held answers
       // at one.
       network.script("POST", kTokenPath, ScriptedAnswer::ok(token_answer("A")));
       network.script("GET", kAccountPath, ScriptedAnswer::ok(account_answer(kUserA)).held());
       login_with_code(test.client_.client(), "code-A");
     },
     false},
    {"Query",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       network.script("GET", "/my/account/", ScriptedAnswer::ok(account_answer(kUserA)).held());
       test.ask("/my/account/", tag(1));
     },
     true},
    {"QueryWithAnAuthorizationHandOver",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       // The answer carries a new authorization value in a header. If it were adopted late, the
       // session's authorization would change from "Bearer access-B" to "Bearer handed-to-A".
       network.script("GET", "/catalog/genres/",
                      ScriptedAnswer::ok("{}", {{"X-Cw-Auth", "Bearer handed-to-A"}}).held());
       test.ask("/catalog/genres/", tag(1));
     },
     true},
    {"Query401",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       // A late 401 must not start a refresh with B's token, which would add a request, nor park
       // A's query in B's session.
       network.script("GET", "/catalog/genres/", ScriptedAnswer::http(401).held());
       test.ask("/catalog/genres/", tag(1));
     },
     true},
    {"PlaylistList",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       // If this page were stored late, a playlist file could appear in the next user's folder, so
       // the test compares the file lists too.
       network.script("GET", "/my/playlists/", ScriptedAnswer::ok(playlist_page(77)).held());
       get_playlist(test.client_.state(), ScriptedClient::result_function(), tag(1),
                    kPlaylistListId);
     },
     true},
    {"PlaylistTracks",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       network.script("GET", "/my/playlists/77/tracks/",
                      ScriptedAnswer::ok(playlist_page(5)).held());
       get_playlist(test.client_.state(), ScriptedClient::result_function(), tag(1), 77);
     },
     true},
    {"PlaylistListRefreshOfTheWorker",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       network.script("GET", "/my/playlists/", ScriptedAnswer::ok(playlist_page(77)).held());
       // This call is made with the mutex held, unlike get_playlist() above. The lock ends with
       // the lambda, before the test calls settle().
       const ClientLock lock(test.client_.state().lock.mutex);
       send_playlist_list_refresh(test.client_.state());
     },
     false},
    {"PlaylistListRefreshOfTheWorker401",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       network.script("GET", "/my/playlists/", ScriptedAnswer::http(401).held());
       const ClientLock lock(test.client_.state().lock.mutex);
       send_playlist_list_refresh(test.client_.state());
     },
     false},
    {"Heartbeat200",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       network.script("GET", "/my/flow/heartbeat/", ScriptedAnswer::ok("{}").held());
       const ClientLock lock(test.client_.state().lock.mutex);
       send_heartbeat(test.client_.state());
     },
     false},
    {"Heartbeat409",
     [](SessionAnswers& test, ScriptedNetwork& network) {
       logged_in_as_a(test.client_);
       // In a live session a 409 asks the host to stop playback. Coming late it would interrupt
       // the next DJ, and the comparison of the status lists would catch it.
       network.script("GET", "/my/flow/heartbeat/", ScriptedAnswer::http(409).held());
       const ClientLock lock(test.client_.state().lock.mutex);
       send_heartbeat(test.client_.state());
     },
     false},
};

// The next login is another DJ's, or the same DJ's again: the session, not the user, decides
// whether an answer still counts.
class LateAnswerOfTheSessionBefore
    : public SessionAnswers,
      public ::testing::WithParamInterface<std::tuple<LateAnswerCase, int64_t>> {};

// Sends A's request, logs A out while the answer is held, logs the next user in, takes a snapshot,
// and only then releases the answer. A second snapshot must equal the first, and the counts of
// requests and statuses must not grow.
TEST_P(LateAnswerOfTheSessionBefore, ChangesNothingOfTheNextSession) {
  const LateAnswerCase& test = std::get<0>(GetParam());
  const int64_t next_user = std::get<1>(GetParam());
  test.send(*this, network());
  // settle() does not wait for held answers: it succeeds here with one still outstanding.
  ASSERT_TRUE(client_.settle());
  const std::vector<size_t> held = network().waiting();
  // With nothing held, the release below would deliver nothing and the test would prove nothing.
  ASSERT_EQ(held.size(), 1u);

  logout(client_.client());
  // The index of the first request sent after the logout. In the Account case A has sent two
  // requests, so B's code grant is expected at index 2.
  const size_t b_first = network().requests().size();
  log_in_b(next_user);
  const SessionOfB before = session_of_b();
  ASSERT_EQ(before.login_state, kLoggedIn);
  ASSERT_EQ(before.user_id, next_user);
  ASSERT_EQ(before.authorization, std::string("Bearer access-B"));
  const std::vector<RecordedRequest> requests = network().requests();
  // Guards the index below: requests[b_first] exists only if B's login sent something.
  ASSERT_GT(requests.size(), b_first);
  EXPECT_EQ(requests[b_first].authorization, std::nullopt)
      << "B's code grant carries the Authorization value of the session before";
  const std::vector<StatusReport> statuses = client_.statuses();
  ASSERT_FALSE(statuses.empty());
  // B's success must be the last status before the release, so that anything the late answer
  // reports would come after it and change the list.
  ASSERT_EQ(statuses.back(), (StatusReport{CRATEWAY_STATUS_LOGIN_SUCCESS, "Login success."}));
  const size_t results_before = client_.results().size();

  network().release(held[0]);
  ASSERT_TRUE(client_.settle());

  const SessionOfB after = session_of_b();
  EXPECT_EQ(after.login_state, before.login_state);
  EXPECT_EQ(after.authorization, before.authorization);
  EXPECT_EQ(after.user_id, before.user_id);
  EXPECT_EQ(after.refresh_token, before.refresh_token);
  EXPECT_EQ(after.stored_refresh_token, before.stored_refresh_token);
  EXPECT_EQ(after.playlist_files, before.playlist_files);
  EXPECT_EQ(after.upkeep_time, before.upkeep_time);
  EXPECT_EQ(after.request_waiting_for_a_refresh, before.request_waiting_for_a_refresh);
  EXPECT_EQ(network().requests().size(), requests.size()) << "the late answer sent a request";
  EXPECT_EQ(client_.statuses(), statuses) << "the late answer reached the status callback";

  const std::vector<QueryResult> results = client_.results();
  // Where no result is owed, the late answer must stay silent. Where one is owed, the checks below
  // apply.
  if (!test.result_owed) {
    EXPECT_EQ(results.size(), results_before);
    return;
  }
  // The owed result has not come at the logout or during B's login. It arrives only once the held
  // answer is released, and then exactly once.
  ASSERT_EQ(results_before, 0u);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].user_value, tag(1));
  EXPECT_NE(results[0].request, nullptr) << "answered from a local copy, not under its handle";
  EXPECT_EQ(results[0].code, CRATEWAY_RESULT_LOGIN_REQUIRED);
  EXPECT_EQ(results[0].text, std::string("Login required."));
  EXPECT_FALSE(results[0].results);
}

// Runs each case twice, once per next user, with names such as Query401ThenAnotherDj and
// Query401ThenTheSameDjAgain. The suffix keeps the two runs apart, since names within a suite must
// be unique.
INSTANTIATE_TEST_SUITE_P(Kinds, LateAnswerOfTheSessionBefore,
                         ::testing::Combine(::testing::ValuesIn(kLateAnswers),
                                            ::testing::Values(kUserB, kUserA)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == kUserA ? "ThenTheSameDjAgain"
                                                                     : "ThenAnotherDj");
                         });

// The paths below spell this id out, as does the tr/5.trk checked at the end, so a change here
// must be made in all of them.
constexpr int64_t kTrack = 5;
constexpr const char* kLocationPath = "/catalog/tracks/5/download/";
constexpr const char* kAudioUrl = "https://cdn.scripted.test/audio/5.mp3";
constexpr const char* kEventPath = "/events/play/";
constexpr int32_t kEventTimestamp = 1767225600;

// Built from kAudioUrl so that the location leads the load to the very URL for which the audio
// answer is scripted.
const std::string kLocationAnswer =
    std::string(R"({"location":")") + kAudioUrl + R"(","length_ms":180000,"stream_quality":"hq"})";

// The same with the user's library: its loads and posts run beside the login.
class SessionLibraryAnswers : public SessionAnswers {
 public:
  // Attaches the library before any login. The 10 ms sleeps let its threads take their turns
  // quickly, and upload_events must be on for the EventPost case to send anything.
  void SetUp() override {
    LibraryOptions options;
    options.cache_capacity = 20;
    options.analytics_sleep_ms = 10;
    options.upload_sleep_ms = 10;
    options.upload_events = true;
    options.database_size_limit = 52428800;
    client_.attach_library(options);
  }

  // Logs A in over the network, unlike logged_in_as_a(). This takes requests 0 and 1, so the event
  // post that follows is request 2, the one the EventPost case waits for.
  void log_in_a() {
    network().script("POST", kTokenPath, ScriptedAnswer::ok(token_answer("A")));
    network().script("GET", kAccountPath, ScriptedAnswer::ok(account_answer(kUserA)));
    login_with_code(client_.client(), "code-A");
    ASSERT_TRUE(client_.settle());
    ASSERT_EQ(client_.login_state(), kLoggedIn);
  }

  std::string user_folder(int64_t user) const {
    return os::join_path(client_.data_folder().path(), std::to_string(user));
  }

  // A's play event, left from an earlier run, for the events thread to post.
  void leave_event_of_a() {
    // Runs before A has logged in, so neither folder can be relied on to exist; the user's folder
    // is made first, then the one for events inside it.
    os::make_subfolder(client_.data_folder().path(), std::to_string(kUserA));
    const std::string events = os::make_subfolder(user_folder(kUserA), "ev");
    auto record = std::make_unique<TrackPlayEvent>();
    record->track_id = kTrack;
    record->play_timestamp = kEventTimestamp;
    record->length = 1000;
    ASSERT_TRUE(record->allocate_heatmap());
    LogCapture log;
    // A signal of its own that no thread here waits on, so writing the event wakes no upload and
    // the file stays for the library to find.
    os::WakeSignal no_upload;
    ASSERT_TRUE(PlayEvents(log.logger(), events, no_upload).write(std::move(record)));
    ASSERT_EQ(os::list_files(events).size(), 1u);
  }

  void open_track() {
    // The shared hold covers both the look at state().library and its use, so no thread that takes
    // the gate exclusively can swap the library in between.
    const std::shared_lock<std::shared_mutex> gate(state().library_gate);
    ASSERT_NE(state().library->open(kTrack, tracks_.notification(kTrack)), ReaderHandle::none);
  }

  // Asks the store of whoever is logged in at the time, which is B when the test calls it. No
  // store counts as not stored.
  bool track_stored() {
    const std::shared_lock<std::shared_mutex> gate(state().library_gate);
    AssetStore* store = state().library->store();
    return store != nullptr && store->is_cached(kTrack);
  }

  TrackEvents tracks_;
};

struct LibraryAnswerCase {
  const char* name;
  // For what must be in place before A's login. The test calls it unconditionally, so a case with
  // nothing to prepare passes an empty lambda, not an empty std::function, which would throw.
  std::function<void(SessionLibraryAnswers&, ScriptedNetwork&)> before_login;
  std::function<void(SessionLibraryAnswers&, ScriptedNetwork&)> send;
};

void PrintTo(const LibraryAnswerCase& test, std::ostream* out) {
  *out << test.name;
}

const LibraryAnswerCase kLibraryAnswers[] = {
    {"DownloadLocation", [](SessionLibraryAnswers&, ScriptedNetwork&) {},
     [](SessionLibraryAnswers& test, ScriptedNetwork& network) {
       network.script("GET", kLocationPath, ScriptedAnswer::ok(kLocationAnswer).held());
       test.open_track();
     }},
    {"Audio", [](SessionLibraryAnswers&, ScriptedNetwork&) {},
     [](SessionLibraryAnswers& test, ScriptedNetwork& network) {
       network.script("GET", kLocationPath, ScriptedAnswer::ok(kLocationAnswer));
       // The location is answered at once, so the load gets as far as the audio request, and that
       // request alone is waiting when the logout comes.
       network.script("GET", kAudioUrl, ScriptedAnswer::stream({std::string(70000, 'a')}).held(0));
       test.open_track();
     }},
    {"EventPost",
     [](SessionLibraryAnswers& test, ScriptedNetwork& network) {
       test.leave_event_of_a();
       // Scripted before the login because the library's thread posts by itself, without a call
       // from the test that could come after the script.
       network.script("POST", kEventPath, ScriptedAnswer::ok("{}").held());
     },
     [](SessionLibraryAnswers&, ScriptedNetwork& network) {
       // The library's events thread posts it soon after the login.
       ASSERT_TRUE(network.wait_for_request(2));
     }},
};

class LateLibraryAnswer : public SessionLibraryAnswers,
                          public ::testing::WithParamInterface<LibraryAnswerCase> {};

// The library's own transfers end with the logout that stops it: no answer of them can come
// later, the next user's library finds nothing of them, and the host hears nothing more of a
// load that the logout cut (its readers went with the logout).
TEST_P(LateLibraryAnswer, EndsAtTheLogoutAndLeavesTheNextSessionAlone) {
  const LibraryAnswerCase& test = GetParam();
  test.before_login(*this, network());
  log_in_a();
  test.send(*this, network());
  ASSERT_TRUE(client_.settle());
  const std::vector<size_t> held = network().waiting();
  ASSERT_EQ(held.size(), 1u);

  // Counted before the logout, so a callback made during the logout fails the test just as a later
  // one would.
  const size_t track_callbacks = tracks_.size();
  logout(client_.client());
  ASSERT_TRUE(client_.settle());
  log_in_b();
  const size_t requests = network().requests().size();
  const std::vector<StatusReport> statuses = client_.statuses();
  const std::vector<size_t> still_held = network().waiting();
  // Unlike the table test above, nothing may still be waiting here. The loop below has work only
  // if this fails; it then releases the leftovers, so that the checks after it show what they do.
  EXPECT_TRUE(still_held.empty()) << "the logout left the library's transfer running";
  for (const size_t index : still_held) {
    network().release(index);
  }
  ASSERT_TRUE(client_.settle());

  EXPECT_EQ(network().requests().size(), requests);
  EXPECT_EQ(client_.statuses(), statuses);
  EXPECT_EQ(tracks_.size(), track_callbacks) << "the track callback after the logout";
  EXPECT_FALSE(track_stored());
  EXPECT_FALSE(os::is_regular_file(os::join_path(user_folder(kUserB), "tr/5.trk")));
  EXPECT_TRUE(os::list_files(os::join_path(user_folder(kUserB), "ev")).empty());
  // An event whose post the logout cut is kept for A's next login.
  const size_t events_of_a = std::string(test.name) == "EventPost" ? 1u : 0u;
  // The expected number hangs on the case's name: one file for EventPost, none for the others.
  // Renaming that case in the table means changing the comparison too.
  EXPECT_EQ(os::list_files(os::join_path(user_folder(kUserA), "ev")).size(), events_of_a);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LateLibraryAnswer, ::testing::ValuesIn(kLibraryAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crateway::testing
