// The query gate and its answer handler against scripted answers: the paging rules of every
// answer shape, the Authorization hand-over, and the token refresh that a 401 starts, with the
// waiting query sent again or answered whichever way the wait ends. The order of answers is the
// test's: what the live-service suite (query_test) can only reach through timing is set up here
// by holding an answer back.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/authorisation_flow.h"
#include "catalog/playlists.h"
#include "catalog/query_gate.h"
#include "client/heartbeat.h"
#include "crateway/crateway.h"
#include "net/transport_code.h"
#include "support/scripted_client.h"

namespace crateway::testing {
namespace {

// Sends queries through the gate of a client whose network is scripted, and checks what the result
// function gets, what goes out and which login state remains. A test scripts answers by method and
// path, asks, lets the client settle and then reads the records. Requests are numbered from 0 in
// the order they are sent, and release() and answer() use those numbers; a request with no script
// waits until the test answers it. Tests that touch the client's state directly take its lock in a
// block that ends before settle().
constexpr int64_t kUser = 31337;
const std::string kBase = ScriptedClient::kBaseUrl;
// The exact texts a host receives with a refusal; they are compared whole.
constexpr const char* kLoginRequired = "Login required.";
constexpr const char* kRefreshing = "Refreshing user, try again later.";

// Turns a number into a user value. The pointer is only compared, never followed.
void* tag(int n) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(n));
}

// token_answer("a-new") gives the access token "a-new" and the refresh token "r-a-new", so a token
// from a refresh cannot be confused with those of the first login.
std::string token_answer(const std::string& access) {
  return R"({"access_token":")" + access + R"(","refresh_token":"r-)" + access + R"("})";
}

// The id is the one the fixture logged in with, so the account after a refresh belongs to the same
// user.
std::string account_answer() {
  return R"({"id":)" + std::to_string(kUser) + "}";
}

class QueryAnswers : public ::testing::Test {
 protected:
  // Each test begins logged in, with the refresh token "refresh-1" and the header value "Bearer
  // access-1" that the expectations below name.
  void SetUp() override { client_.log_in(kUser); }

  ScriptedNetwork& network() { return client_.network(); }
  ClientState& state() { return client_.state(); }

  // Returns the handle that the result must carry. Without a release function the user value is a
  // mere tag with nothing to free.
  void* ask(const std::string& path, void* user_value,
            void (*release_user_value)(void*) = nullptr) {
    return query(state(), ScriptedClient::result_function(), user_value,
                 std::make_unique<ApiRequest>(path), release_user_value);
  }

  // The one result given for user_value; the test fails when there is not exactly one.
  QueryResult result_for(void* user_value) {
    // Looks through all results of the test, so tags must differ between queries. No result and
    // two results both fail here, which is how a query answered twice comes to light.
    std::vector<QueryResult> found;
    for (const QueryResult& result : client_.results()) {
      if (result.user_value == user_value) {
        found.push_back(result);
      }
    }
    EXPECT_EQ(found.size(), 1u) << "results for one query";
    // EXPECT lets the function go on, so an empty result stands in when nothing was found.
    return found.empty() ? QueryResult{} : found[0];
  }

  std::vector<std::string> targets() { return network().targets(); }

  ScriptedClient client_;
};

// Results without a value mean that the body was not JSON. A missing next or previous means that
// the answer named no such neighbour.
struct PagingCase {
  const char* name;
  std::string body;
  std::optional<std::string> results;
  int32_t count, per_page, page, pages;
  std::optional<std::string> next = std::nullopt;
  std::optional<std::string> previous = std::nullopt;
};

// GoogleTest calls this to show a parameter in its messages; without it a struct would be printed
// as raw bytes.
void PrintTo(const PagingCase& test, std::ostream* out) {
  *out << test.name;
}

// The page is read from text alone: "3/12" gives page 3 of 12 and "2nd/7th" gives 2 and 7, while
// the number 3 gives 0. A per_page above the count is lowered to it, so 100 with a count of 7
// becomes 7.
const PagingCase kPagingCases[] = {
    {"PageOfPages", R"({"count":40,"per_page":5,"page":"3/12","results":[1,2]})", "[1,2]", 40, 5, 3,
     12},
    {"PageWithoutPages", R"({"count":40,"per_page":5,"page":"3","results":[]})", "[]", 40, 5, 3, 0},
    {"NoPage", R"({"count":40,"per_page":5,"results":[]})", "[]", 40, 5, 0, 0},
    {"PageLeadingDigitsOnly", R"({"count":9,"per_page":3,"page":"2nd/7th","results":[]})", "[]", 9,
     3, 2, 7},
    {"PageNotANumber", R"({"count":9,"per_page":3,"page":"last","results":[]})", "[]", 9, 3, 0, 0},
    {"PageAsANumber", R"({"count":9,"per_page":3,"page":3,"results":[]})", "[]", 9, 3, 0, 0},
    {"PerPageAboveCount", R"({"count":7,"per_page":100,"results":[1]})", "[1]", 7, 7, 0, 0},
    {"NeighboursOnTheApiAsPaths",
     R"({"count":9,"per_page":3,"results":[],"next":")" + kBase +
         R"(/catalog/search/?page=3","previous":")" + kBase + R"(/catalog/search/?page=1"})",
     "[]", 9, 3, 0, 0, std::string("/catalog/search/?page=3"),
     std::string("/catalog/search/?page=1")},
    {"NeighbourOnAnotherHostWhole",
     R"({"count":9,"per_page":3,"results":[],"previous":"https://cdn.example/v4/x?page=1"})", "[]",
     9, 3, 0, 0, std::nullopt, std::string("https://cdn.example/v4/x?page=1")},
    // Only a link that is the API's by scheme, host and port, with a path that goes on from the
    // base path at a segment boundary, is cut to a path; whatever merely starts with the same
    // text stays whole.
    {"NeighbourOnAHostThatStartsLikeTheApi",
     R"({"count":9,"per_page":3,"results":[],"next":"https://api.scripted.test.evil.example/v4/x"})",
     "[]", 9, 3, 0, 0, std::string("https://api.scripted.test.evil.example/v4/x")},
    {"NeighbourBesideTheBasePath",
     R"({"count":9,"per_page":3,"results":[],"next":")" + kBase + R"(x/catalog/?page=2"})", "[]", 9,
     3, 0, 0, kBase + "x/catalog/?page=2"},
    {"NeighbourCarryingCredentials",
     R"({"count":9,"per_page":3,"results":[],"next":")" + kBase + R"(@evil.example/x"})", "[]", 9,
     3, 0, 0, kBase + "@evil.example/x"},
    {"NeighbourOnAnotherPort",
     R"({"count":9,"per_page":3,"results":[],"next":"https://api.scripted.test:8443/v4/x"})", "[]",
     9, 3, 0, 0, std::string("https://api.scripted.test:8443/v4/x")},
    {"NeighbourOverPlainHttp",
     R"({"count":9,"per_page":3,"results":[],"next":"http://api.scripted.test/v4/x"})", "[]", 9, 3,
     0, 0, std::string("http://api.scripted.test/v4/x")},
    {"NeighbourWithTheDefaultPortAndOtherLetterCase",
     R"({"count":9,"per_page":3,"results":[],"next":"HTTPS://API.Scripted.Test:443/v4/x?page=2"})",
     "[]", 9, 3, 0, 0, std::string("/x?page=2")},
    {"NeighbourAtTheBasePathItself",
     R"({"count":9,"per_page":3,"results":[],"previous":")" + kBase + R"(?page=1"})", "[]", 9, 3, 0,
     0, std::nullopt, std::string("?page=1")},
    {"ResultsOfAnyKind", R"({"count":1,"per_page":1,"results":{"id":5}})", R"({"id":5})", 1, 1, 0,
     0},
    {"MemberNamesInOtherCase", R"({"COUNT":2,"Per_Page":2,"Results":["a","b"]})", R"(["a","b"])", 2,
     2, 0, 0},
    // Not paged: the whole value is the results, the numbers are zero.
    {"CountAsText", R"({"count":"7","per_page":5,"results":[]})",
     R"({"count":"7","per_page":5,"results":[]})", 0, 0, 0, 0},
    {"WithoutResults", R"({"count":3,"per_page":3})", R"({"count":3,"per_page":3})", 0, 0, 0, 0},
    {"BareArray", "[1,2]", "[1,2]", 0, 0, 0, 0},
    // Not JSON: only the text.
    {"NotJson", "<html>busy</html>", std::nullopt, 0, 0, 0, 0},
    {"EmptyBody", "", std::nullopt, 0, 0, 0, 0},
};

class PagedAnswer : public QueryAnswers, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(PagedAnswer, ReachesTheResultFunctionWithItsPaging) {
  const PagingCase& test = GetParam();
  // The script names the path without its query string, though the request below carries "?q=a".
  network().script("GET", "/catalog/search/", ScriptedAnswer::ok(test.body));
  void* handle = ask("/catalog/search/?q=a", tag(1));
  ASSERT_TRUE(client_.settle());
  const QueryResult result = result_for(tag(1));
  EXPECT_EQ(result.request, handle);
  EXPECT_EQ(result.code, CRATEWAY_RESULT_OK);
  // The host gets the whole body as it came, whether or not paging was found in it.
  EXPECT_EQ(result.text, test.body);
  EXPECT_EQ(result.results, test.results);
  EXPECT_EQ(result.count, test.count);
  EXPECT_EQ(result.per_page, test.per_page);
  EXPECT_EQ(result.page, test.page);
  EXPECT_EQ(result.pages, test.pages);
  EXPECT_EQ(result.next, test.next);
  EXPECT_EQ(result.previous, test.previous);
}

// The name field becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, PagedAnswer, ::testing::ValuesIn(kPagingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The headers belong to the answer to the first query; the value is what the second query must
// then send.
struct HandOverCase {
  const char* name;
  NameValueList headers;
  std::string authorization;  // of the next request
};

void PrintTo(const HandOverCase& test, std::ostream* out) {
  *out << test.name;
}

// The two rows that expect "Bearer access-1" show that the login's value stays when no header
// matches. In FirstOfBothWins the order in the answer decides, not the name: Authorization stands
// first there.
const HandOverCase kHandOverCases[] = {
    {"XCwAuthHeader", {{"X-Cw-Auth", "Bearer h1"}}, "Bearer h1"},
    {"AuthorizationHeader", {{"Authorization", "Bearer h2"}}, "Bearer h2"},
    {"ValueTakenAsItIs", {{"X-Cw-Auth", "raw token"}}, "raw token"},
    {"FirstOfBothWins",
     {{"X-Other", "x"}, {"Authorization", "Bearer h3"}, {"X-Cw-Auth", "Bearer h4"}},
     "Bearer h3"},
    {"NamesComparedWithCase",
     {{"x-cw-auth", "Bearer lower"}, {"AUTHORIZATION", "Bearer upper"}},
     "Bearer access-1"},
    {"NoHeader", {}, "Bearer access-1"},
};

class AuthorizationHandOver : public QueryAnswers,
                              public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(AuthorizationHandOver, GivesLaterRequestsTheAnswersValue) {
  network().script("GET", "/catalog/genres/", ScriptedAnswer::ok("{}", GetParam().headers));
  network().script("GET", "/catalog/moods/", ScriptedAnswer::ok("{}"));
  ask("/catalog/genres/", tag(1));
  // The first answer must be handled before the second query goes out, or that query would still
  // carry the old value.
  ASSERT_TRUE(client_.settle());
  ask("/catalog/moods/", tag(2));
  ASSERT_TRUE(client_.settle());
  const std::vector<RecordedRequest> requests = network().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].authorization, GetParam().authorization);
}

INSTANTIATE_TEST_SUITE_P(Headers, AuthorizationHandOver, ::testing::ValuesIn(kHandOverCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryAnswers, QueryAnswered401IsSentAgainAfterTheRefreshWithTheNewToken) {
  // This path is scripted twice, and the answers are used in order: the first request gets the
  // 401, the repeated one gets the 200 scripted below.
  network().script("GET", "/catalog/genres/", ScriptedAnswer::http(401));
  network().script("POST", "/auth/o/token/", ScriptedAnswer::ok(token_answer("a-new")));
  network().script("GET", "/my/account/", ScriptedAnswer::ok(account_answer()));
  network().script("GET", "/catalog/genres/", ScriptedAnswer::ok(R"({"genres":[]})"));
  // Built by hand instead of through ask(), so that it has a parameter and a header whose survival
  // in the repeated request can be checked.
  auto request = std::make_unique<ApiRequest>("/catalog/genres/");
  request->add_parameter("per_page", "5");
  request->add_header("X-Deck", "B");
  void* handle = query(state(), ScriptedClient::result_function(), tag(1), std::move(request));
  ASSERT_TRUE(client_.settle());

  // The account is asked for before the query is repeated: a new token alone does not yet send the
  // query again.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /catalog/genres/", "POST /auth/o/token/",
                                                 "GET /my/account/", "GET /catalog/genres/"}));
  const std::vector<RecordedRequest> requests = network().requests();
  ASSERT_EQ(requests.size(), 4u);
  // The refresh uses the token from the first login, with the parameters in just this order.
  EXPECT_EQ(requests[1].parameters, (NameValueList{{"client_id", ScriptedClient::kClientId},
                                                   {"refresh_token", "refresh-1"},
                                                   {"grant_type", "refresh_token"}}));
  EXPECT_EQ(requests[3].authorization, std::string("Bearer a-new"));
  // The repeated request matches the first in parameters and headers; only the authorisation
  // differs.
  EXPECT_EQ(requests[3].parameters, requests[0].parameters);
  EXPECT_EQ(requests[3].headers, requests[0].headers);
  const QueryResult result = result_for(tag(1));
  // The host still holds the handle from its first call, so the late answer must carry the same
  // one.
  EXPECT_EQ(result.request, handle);
  EXPECT_EQ(result.code, CRATEWAY_RESULT_OK);
  EXPECT_EQ(result.text, std::string(R"({"genres":[]})"));
  EXPECT_TRUE(client_.statuses().empty()) << "a refresh for a query reports nothing";
  EXPECT_EQ(client_.login_state(), kLoggedIn);
}

TEST_F(QueryAnswers, SecondQueryAnswered401DuringTheRefreshIsToldToTryAgain) {
  // Both answers wait until both queries are out: a 401 that arrived first would start the
  // refresh before the second query is sent, and that one would then never go out.
  network().script("GET", "/catalog/genres/", ScriptedAnswer::http(401).held());
  network().script("GET", "/catalog/moods/", ScriptedAnswer::http(401).held());
  void* first = ask("/catalog/genres/", tag(1));
  void* second = ask("/catalog/moods/", tag(2));
  // Request 1 is the second query, so from here on both are out and held.
  ASSERT_TRUE(network().wait_for_request(1));
  // The first 401 starts the refresh and leaves its query waiting. Settling before the next
  // release makes sure that the second 401 finds the refresh already running.
  network().release(0);
  ASSERT_TRUE(client_.settle());
  network().release(1);
  ASSERT_TRUE(client_.settle());
  // The refresh grant waits for its answer.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /catalog/genres/", "GET /catalog/moods/",
                                                 "POST /auth/o/token/"}));
  // Only one query can wait for a refresh. The second is answered at once and is not sent again.
  const QueryResult told = result_for(tag(2));
  EXPECT_EQ(told.request, second);
  EXPECT_EQ(told.code, CRATEWAY_RESULT_REFRESHING);
  EXPECT_EQ(told.text, std::string(kRefreshing));

  // These answers are scripted before the grant, request 2, is answered, because that answer sets
  // off the account request and then the repeated query.
  network().script("GET", "/my/account/", ScriptedAnswer::ok(account_answer()));
  network().script("GET", "/catalog/genres/", ScriptedAnswer::ok("{}"));
  network().answer(2, ScriptedAnswer::ok(token_answer("a-new")));
  ASSERT_TRUE(client_.settle());
  const QueryResult sent_again = result_for(tag(1));
  EXPECT_EQ(sent_again.request, first);
  EXPECT_EQ(sent_again.code, CRATEWAY_RESULT_OK);
  // Two queries, two results: the end of the refresh does not answer the second query again.
  EXPECT_EQ(client_.results().size(), 2u);
}

// How the refresh that a query answered 401 waits for ends, as the test brings it about once
// the query waits; the grant itself is request 1 and waits for its answer.
enum class WaitEnd {
  refresh_refused,
  token_answer_not_json,
  no_network,  // with the stored profile: logged in offline, so the query goes out again
  logout,
  heartbeat_conflict,
};

// The end says what the test does to the waiting query; code and text are the one answer it must
// then get. No text means that the result carries none, as after a transport error.
struct WaitEndCase {
  const char* name;
  WaitEnd end;
  int32_t code;
  std::optional<std::string> text;
};

void PrintTo(const WaitEndCase& test, std::ostream* out) {
  *out << test.name;
}

const WaitEndCase kWaitEnds[] = {
    {"RefreshRefused", WaitEnd::refresh_refused, CRATEWAY_RESULT_LOGIN_REQUIRED, kLoginRequired},
    {"TokenAnswerNotJson", WaitEnd::token_answer_not_json, CRATEWAY_RESULT_LOGIN_REQUIRED,
     kLoginRequired},
    {"NoNetworkWithAStoredProfile", WaitEnd::no_network, CRATEWAY_RESULT_CONNECTION, std::nullopt},
    {"LogoutMeanwhile", WaitEnd::logout, CRATEWAY_RESULT_LOGIN_REQUIRED, kLoginRequired},
    {"HeartbeatConflictMeanwhile", WaitEnd::heartbeat_conflict, CRATEWAY_RESULT_REFRESHING,
     kRefreshing},
};

class QueryWaitingForTheRefresh : public QueryAnswers,
                                  public ::testing::WithParamInterface<WaitEndCase> {};

TEST_P(QueryWaitingForTheRefresh, IsAnsweredOnceWhicheverWayTheWaitEnds) {
  network().script("GET", "/catalog/genres/", ScriptedAnswer::http(401));
  void* handle = ask("/catalog/genres/", tag(1));
  ASSERT_TRUE(client_.settle());
  // The 401 is used up and only the grant is still open, so the query is now waiting for it.
  ASSERT_EQ(network().waiting(), std::vector<size_t>{1});
  {
    // Shows that the query really is parked before the wait is ended. The lock goes with the
    // block, so it is not held in the steps that follow.
    const ClientLock lock(state().lock.mutex);
    ASSERT_NE(state().requests.pending_request, nullptr);
  }

  switch (GetParam().end) {
    case WaitEnd::refresh_refused:
      // Request 1 is the refresh grant; a 400 refuses it and logs the user out, which answers the
      // query.
      network().answer(1, ScriptedAnswer::http(400));
      break;
    case WaitEnd::token_answer_not_json:
      network().answer(1, ScriptedAnswer::ok("no tokens here"));
      break;
    case WaitEnd::no_network:
      // Two failures are needed: one for the grant, after which the user counts as logged in
      // offline, and one for the repeated query, whose own transport error is what the host sees.
      network().script("GET", "/catalog/genres/", ScriptedAnswer::transport(kTransportSocketError));
      network().answer(1, ScriptedAnswer::transport(kTransportSocketError));
      break;
    case WaitEnd::logout:
      // The grant is not answered by the test here; the logout alone has to answer the waiting
      // query. Unlike send_heartbeat() below, logout() is called without the lock.
      logout(client_.client());
      break;
    case WaitEnd::heartbeat_conflict: {
      // The 409 answers the query while the grant stays open, so the host is told to try again
      // rather than to log in.
      network().script("GET", "/my/flow/heartbeat/", ScriptedAnswer::http(409));
      const ClientLock lock(state().lock.mutex);
      send_heartbeat(state());
      break;
    }
  }
  ASSERT_TRUE(client_.settle());

  const QueryResult result = result_for(tag(1));
  EXPECT_EQ(result.request, handle);
  EXPECT_EQ(result.code, GetParam().code);
  EXPECT_EQ(result.text, GetParam().text);
  EXPECT_FALSE(result.results);
  // An entry left here would mean that the gate still held a query it had already answered.
  const ClientLock lock(state().lock.mutex);
  EXPECT_EQ(state().requests.pending_request, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ends, QueryWaitingForTheRefresh, ::testing::ValuesIn(kWaitEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// A heartbeat's 409 while a token refresh runs: the refresh still logs the user in again, but
// the host, just told to stop playback, hears of no login. Whichever 401 started the refresh:
// a query's (which the 409 answers) or the worker's list refresh.
enum class RefreshStarter { query, list_refresh };

class RefreshAfterAHeartbeatConflict : public QueryAnswers,
                                       public ::testing::WithParamInterface<RefreshStarter> {};

// A refresh normally reports nothing when a query started it. After the 409 the same silence must
// hold for a refresh that the worker started.
TEST_P(RefreshAfterAHeartbeatConflict, ReportsNoLoginSuccess) {
  const bool by_query = GetParam() == RefreshStarter::query;
  if (by_query) {
    network().script("GET", "/catalog/genres/", ScriptedAnswer::http(401));
    ask("/catalog/genres/", tag(1));
  } else {
    // The list refresh has no user value and no result, so in this case the test can follow it
    // only through requests and statuses.
    network().script("GET", "/my/playlists/", ScriptedAnswer::http(401));
    const ClientLock lock(state().lock.mutex);
    send_playlist_list_refresh(state());
  }
  ASSERT_TRUE(network().wait_for_request(1));  // the refresh grant, waiting for its answer
  network().script("GET", "/my/flow/heartbeat/", ScriptedAnswer::http(409));
  {
    const ClientLock lock(state().lock.mutex);
    send_heartbeat(state());
  }
  ASSERT_TRUE(client_.settle());
  // Compared as a whole list, so any status besides the stop fails the test, here and again after
  // the refresh has ended.
  const std::vector<StatusReport> stop{{CRATEWAY_STATUS_STOP_PLAYBACK, "Stop playback."}};
  ASSERT_EQ(client_.statuses(), stop);
  if (by_query) {
    EXPECT_EQ(result_for(tag(1)).code, CRATEWAY_RESULT_REFRESHING);
  }

  // From here the refresh is completed. The account answer is scripted first because the grant's
  // answer leads straight to that request.
  network().script("GET", "/my/account/", ScriptedAnswer::ok(account_answer()));
  network().answer(1, ScriptedAnswer::ok(token_answer("a-new")));
  ASSERT_TRUE(client_.settle());
  EXPECT_EQ(client_.statuses(), stop);
  // The login itself does take effect: the state and the new authorisation value show it, although
  // the host hears nothing.
  EXPECT_EQ(client_.login_state(), kLoggedIn);
  EXPECT_EQ(network().authorization(), std::string("Bearer a-new"));
  // The query was answered by the 409, so nothing is left to repeat once the token arrives.
  EXPECT_EQ(network().requests().size(), 4u) << "401, refresh, heartbeat, account; nothing resent";
  EXPECT_EQ(client_.results().size(), by_query ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Starters, RefreshAfterAHeartbeatConflict,
                         ::testing::Values(RefreshStarter::query, RefreshStarter::list_refresh),
                         [](const auto& info) {
                           return info.param == RefreshStarter::query ? "Query" : "ListRefresh";
                         });

// What happened between the query's send and its 401.
enum class Meanwhile { logout, code_login };

// A 401 that belongs to a login which has since ended must answer its query with this code and
// text.
struct Late401Case {
  const char* name;
  Meanwhile meanwhile;
  int32_t code;
  const char* text;
};

void PrintTo(const Late401Case& test, std::ostream* out) {
  *out << test.name;
}

class Late401 : public QueryAnswers, public ::testing::WithParamInterface<Late401Case> {};

// The query goes out under the first login, but its 401 arrives after that login has ended. A
// refresh at this point would act for a login that no longer exists, or cut across the new one.
TEST_P(Late401, StartsNoRefresh) {
  network().script("GET", "/catalog/genres/", ScriptedAnswer::http(401).held());
  ask("/catalog/genres/", tag(1));
  ASSERT_TRUE(client_.settle());
  if (GetParam().meanwhile == Meanwhile::logout) {
    logout(client_.client());
  } else {
    // The code grant has no script and stays unanswered, so the new login is still in progress
    // when the old 401 arrives.
    login_with_code(client_.client(), "another code");
  }
  network().release(0);
  ASSERT_TRUE(client_.settle());
  const QueryResult result = result_for(tag(1));
  EXPECT_EQ(result.code, GetParam().code);
  EXPECT_EQ(result.text, std::string(GetParam().text));
  // Searches every recorded request, since a code login sends a grant of its own; only the pair
  // grant_type and refresh_token marks a refresh.
  for (const RecordedRequest& request : network().requests()) {
    EXPECT_EQ(request.parameters.end(),
              std::find(request.parameters.begin(), request.parameters.end(),
                        std::make_pair(std::string("grant_type"), std::string("refresh_token"))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, Late401,
    ::testing::Values(Late401Case{"LoggedOut", Meanwhile::logout, CRATEWAY_RESULT_LOGIN_REQUIRED,
                                  kLoginRequired},
                      Late401Case{"CodeLoginStarted", Meanwhile::code_login,
                                  CRATEWAY_RESULT_LOGIN_REQUIRED, kLoginRequired}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts the user values that the gate hands back unreported.
int released_user_values = 0;
// The gate takes a plain function pointer and passes it only the user value, so the count is kept
// in a global. Each test that uses it sets it to 0 first.
void count_release(void* /*user_value*/) {
  ++released_user_values;
}

// The first two values are put into the client before the query is made. When code is empty the
// text is not looked at.
struct RefusalCase {
  const char* name;
  int32_t login_state;
  bool shutting_down;
  std::optional<int32_t> code;  // nothing: no report
  const char* text;
};

void PrintTo(const RefusalCase& test, std::ostream* out) {
  *out << test.name;
}

class GateRefusal : public QueryAnswers, public ::testing::WithParamInterface<RefusalCase> {};

// The three states lead to two kinds of refusal: a report through the result function, or, during
// a shutdown, no report but a release of the user value. Exactly one of the two happens.
TEST_P(GateRefusal, IsReportedBeforeQueryReturnsAndSendsNothing) {
  const RefusalCase& test = GetParam();
  {
    // The state is set directly instead of being reached through a logout or a login, so the
    // network has recorded nothing before the query. The lock ends with the block, before query()
    // is called.
    const ClientLock lock(state().lock.mutex);
    client_.client().login_state = test.login_state;
    state().lock.shutting_down = test.shutting_down;
  }
  released_user_values = 0;
  void* handle = ask("/catalog/genres/", tag(1), &count_release);
  // No settle: a refusal comes on the calling thread.
  const std::vector<QueryResult> results = client_.results();
  if (test.code) {
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].request, handle);
    EXPECT_EQ(results[0].code, *test.code);
    EXPECT_EQ(results[0].text, std::string(test.text));
    EXPECT_EQ(released_user_values, 0) << "a reported user value belongs to the result function";
  } else {
    EXPECT_TRUE(results.empty());
    // Exactly one release: none would leak the value, and two would free it twice.
    EXPECT_EQ(released_user_values, 1);
  }
  // A handle is returned for a refused query too, yet no request stands behind it.
  EXPECT_TRUE(network().requests().empty());
}

// ShuttingDown is combined with a logged-in state, so the shutdown alone must be what refuses the
// query.
INSTANTIATE_TEST_SUITE_P(
    States, GateRefusal,
    ::testing::Values(RefusalCase{"LoggedOut", kLoggedOut, false, CRATEWAY_RESULT_LOGIN_REQUIRED,
                                  kLoginRequired},
                      RefusalCase{"LoginInProgress", kLoginInProgress, false,
                                  CRATEWAY_RESULT_REFRESHING, kRefreshing},
                      RefusalCase{"ShuttingDown", kLoggedIn, true, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the ShuttingDown case above, this query passed the gate and was sent. The rule for its
// user value is the same: no report, one release.
TEST_F(QueryAnswers, AnswerAfterTheShutdownBeganIsDroppedAndItsUserValueReleased) {
  // Held, so that the shutdown flag can be set between the sending and the answer.
  network().script("GET", "/catalog/genres/", ScriptedAnswer::ok("{}").held());
  released_user_values = 0;
  ask("/catalog/genres/", tag(1), &count_release);
  ASSERT_TRUE(client_.settle());
  {
    const ClientLock lock(state().lock.mutex);
    state().lock.shutting_down = true;
  }
  network().release(0);
  ASSERT_TRUE(client_.settle());
  EXPECT_TRUE(client_.results().empty());
  EXPECT_EQ(released_user_values, 1);
}

}  // namespace
}  // namespace crateway::testing
