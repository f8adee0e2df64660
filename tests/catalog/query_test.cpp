// crateway_query end to end: paged answers, failures, refusals, the token refresh and the
// answer of a query whose refresh comes to nothing.
#include <chrono>
#include <ostream>
#include <thread>

#include "client/client.h"
#include "host_harness/host_login.h"
#include "host_harness/linked_plugin.h"
#include "support/client_idle.h"

#include "catalog_fixture.h"

namespace crateway::testing {
namespace {

using QueryTest = CatalogTest;

// One served body and the values that the result must carry for it. A zero stands for a value the
// body lacks or that can't be used, and an unset next means that the result has no such link.
struct PagingCase {
  const char* name;
  std::string body;
  int32_t count, per_page, page, pages;
  std::optional<std::string> next;
};

// Serves the rows one after another at the same path and queries each. The result code is OK for
// all of them, even the empty body: values that can't be read become zero or unset and don't turn
// the answer into a failure. The page "3/12" splits into page 3 of 12, while "3" alone leaves
// pages at 0.
TEST_F(QueryTest, PagedAnswerValues) {
  const std::string base = service().base_url();
  // The result's per_page is capped by count: 100 with a count of 7 gives 7, and 5 with a count
  // that is text, read as 0, gives 0. A next link that begins with the service's own base URL
  // loses that part, which is known only at run time and so is joined in here. A link to another
  // host stays whole.
  const PagingCase cases[] = {
      {"page with pages", R"({"count":40,"per_page":5,"page":"3/12","results":[]})", 40, 5, 3, 12,
       std::nullopt},
      {"page alone", R"({"count":40,"per_page":5,"page":"3","results":[]})", 40, 5, 3, 0,
       std::nullopt},
      {"no page", R"({"count":40,"per_page":5,"results":[]})", 40, 5, 0, 0, std::nullopt},
      {"per_page above count", R"({"count":7,"per_page":100,"results":[1]})", 7, 7, 0, 0,
       std::nullopt},
      {"next of the same host",
       R"({"count":9,"per_page":3,"results":[],"next":")" + base + R"(/catalog/search/?page=2"})",
       9, 3, 0, 0, std::string("/catalog/search/?page=2")},
      {"next of another host",
       R"({"count":9,"per_page":3,"results":[],"next":"https://cdn.example/v4/x?page=2"})", 9, 3, 0,
       0, std::string("https://cdn.example/v4/x?page=2")},
      {"count as text", R"({"count":"7","per_page":5,"results":[]})", 0, 0, 0, 0, std::nullopt},
      {"empty body", "", 0, 0, 0, 0, std::nullopt},
  };
  // A new tag for each row keeps its result apart from those of earlier rows, which the recorder
  // may still hold.
  int n = 0;
  for (const PagingCase& c : cases) {
    SCOPED_TRACE(c.name);
    answer("/paged/", 200, c.body);
    crateway_request* handle = get("/paged/", tag(++n));
    const auto result = result_for(tag(n));
    // Needed before the dereferences below, since an unset optional has no value to read. A
    // failure here ends the whole test, not just this row.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->request, handle);
    EXPECT_EQ(result->code, CRATEWAY_RESULT_OK);
    // The body comes through as it was served. For the empty row this demands a body that is set
    // and empty, which differs from the unset body of a failed query.
    EXPECT_EQ(result->body, c.body);
    EXPECT_EQ(result->count, c.count);
    EXPECT_EQ(result->per_page, c.per_page);
    EXPECT_EQ(result->page, c.page);
    EXPECT_EQ(result->pages, c.pages);
    EXPECT_EQ(result->next, c.next);
    EXPECT_FALSE(result->previous);
  }
}

// Follows the link of the first page by handing it to a query unchanged, so the form in which next
// is reported has to be one that a query accepts as its path.
TEST_F(QueryTest, NextPageCanBePassedBackAsItIs) {
  get("/catalog/search/?q=a&per_page=10", tag(1));
  const auto first = result_for(tag(1));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->code, CRATEWAY_RESULT_OK);
  ASSERT_TRUE(first->next);
  // rfind with position 0 is a prefix test: the link must start at the path, with no scheme or
  // host in front.
  EXPECT_EQ(first->next->rfind("/catalog/search/", 0), 0u) << *first->next;
  EXPECT_EQ(first->page, 1);
  get(*first->next, tag(2));
  const auto second = result_for(tag(2));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, CRATEWAY_RESULT_OK);
  EXPECT_EQ(second->page, 2);
  EXPECT_EQ(second->pages, first->pages);
  EXPECT_TRUE(second->previous);
}

// An HTTP status and what the host gets for it. An unset body means that the result must have
// none, not an empty one.
struct FailureCase {
  int status;
  int32_t code;
  std::optional<std::string> body;
};

// The served detail text doesn't reach the host in any row: 403 and 404 are replaced by fixed
// messages, 500 and 302 give the connection code without a body. A redirect is thus reported as a
// failure and not followed.
TEST_F(QueryTest, FailedAnswersReachTheHostWithTheirCodes) {
  const FailureCase cases[] = {
      {403, CRATEWAY_RESULT_FORBIDDEN, std::string("403 Forbidden (user does not have rights)")},
      {404, CRATEWAY_RESULT_NOT_FOUND, std::string("404 Not Found")},
      {500, CRATEWAY_RESULT_CONNECTION, std::nullopt},
      {302, CRATEWAY_RESULT_CONNECTION, std::nullopt},
  };
  int n = 100;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.status);
    answer("/failing/", c.status, R"({"detail":"ignored"})");
    get("/failing/", tag(++n));
    const auto result = result_for(tag(n));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, c.code);
    EXPECT_EQ(result->body, c.body);
    EXPECT_EQ(result->count, 0);
  }
  // Comes after the table because it affects every later connection to the service. A service that
  // can't be reached gives the same code as a 500, also without a body.
  service().set_refuse_connections(true);
  get("/catalog/genres/", tag(200));
  const auto unreachable = result_for(tag(200));
  ASSERT_TRUE(unreachable);
  EXPECT_EQ(unreachable->code, CRATEWAY_RESULT_CONNECTION);
  EXPECT_FALSE(unreachable->body);
}

// Two queries meet the expired token together. One is held, sent again after the refresh and
// answered OK, the other is told that a refresh is under way.
TEST_F(QueryTest, ExpiredTokenIsRefreshedOnceAndTheFirstQueryIsSentAgain) {
  // Taken before the token expires, so that statuses reported during setup don't count in the
  // comparison further down.
  const size_t statuses_before = recorder().statuses().size();
  service().expire_access_tokens();
  // The refresh takes a while, so both queries are answered 401 before it finishes.
  service().set_fault("/v4/auth/o/token/", make_fault(0, -1, 600, 1));
  get("/catalog/genres/", tag(1));
  get("/catalog/genres/", tag(2));
  const auto first = result_for(tag(1));
  const auto second = result_for(tag(2));
  ASSERT_TRUE(first && second);
  std::vector<int32_t> codes = {first->code, second->code};
  // Either query may be the one that is sent again, so the codes are compared without regard to
  // which query got which. The expected list relies on OK being the smaller value.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int32_t>{CRATEWAY_RESULT_OK, CRATEWAY_RESULT_REFRESHING}));
  int refreshes = 0;
  for (const auto& request : service().requests()) {
    refreshes += request.path == "/v4/auth/o/token/";
  }
  // Two answers of 401 but a single token request: the second query must not start a refresh of
  // its own.
  EXPECT_EQ(refreshes, 1);
  // A status that should not come can't be waited for, so a late one gets some time to show up
  // before the count is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder().statuses().size(), statuses_before)
      << "a refresh for a query reports nothing on the status callback";
  // After the refresh, queries work again with the new token.
  get("/catalog/genres/", tag(3));
  const auto third = result_for(tag(3));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->code, CRATEWAY_RESULT_OK);
}

// How the refresh that a query answered 401 waits for comes to nothing.
enum class RefreshEnd { refused, token_answer_not_json, logout_meanwhile };

struct RefreshEndCase {
  const char* name;
  RefreshEnd end;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefreshEndCase. Without it, failure messages would show the parameter as raw bytes.
void PrintTo(const RefreshEndCase& test, std::ostream* out) {
  *out << test.name;
}

class QueryWaitingForARefresh : public CatalogTest,
                                public ::testing::WithParamInterface<RefreshEndCase> {};

// Whatever stops the refresh, the held query must end in the same single LOGIN_REQUIRED result.
TEST_P(QueryWaitingForARefresh, IsAnsweredLoginRequiredWhenTheRefreshComesToNothing) {
  service().expire_access_tokens();
  // The obstacle has to be in place before the query goes out, since the 401 it gets starts the
  // refresh.
  switch (GetParam().end) {
    case RefreshEnd::refused:
      service().revoke_refresh_tokens();
      break;
    case RefreshEnd::token_answer_not_json:
      answer("/auth/o/token/", 200, "no tokens here");
      break;
    case RefreshEnd::logout_meanwhile:
      // The delay keeps the refresh in flight long enough for the logout below to overtake it.
      service().set_fault("/v4/auth/o/token/", make_fault(400, -1, 600, 1));
      break;
  }
  crateway_request* handle = get("/catalog/genres/", tag(1));
  if (GetParam().end == RefreshEnd::logout_meanwhile) {
    // Logging out before the client holds the query would exercise another path, so the test waits
    // for the pending request first.
    ASSERT_TRUE(wait_for_client(
        kSlot, [](const ClientState& state) { return state.requests.pending_request != nullptr; }));
    ASSERT_EQ(crateway_logout(kSlot), CRATEWAY_OK);
  }
  const auto result = result_for(tag(1));
  ASSERT_TRUE(result) << "the query was dropped without an answer";
  EXPECT_EQ(result->request, handle);
  EXPECT_EQ(result->code, CRATEWAY_RESULT_LOGIN_REQUIRED);
  EXPECT_EQ(result->body, std::string("Login required."));
  // Both the logout and the end of the refresh could answer the held query, but only one result
  // may arrive.
  EXPECT_EQ(recorder().results().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    RefreshEnds, QueryWaitingForARefresh,
    ::testing::Values(RefreshEndCase{"Refused", RefreshEnd::refused},
                      RefreshEndCase{"TokenAnswerNotJson", RefreshEnd::token_answer_not_json},
                      RefreshEndCase{"LogoutMeanwhile", RefreshEnd::logout_meanwhile}),
    [](const ::testing::TestParamInfo<RefreshEndCase>& info) { return info.param.name; });

// Reads the recorder directly instead of waiting with result_for: the refusal must already be
// there when the query call returns.
TEST_F(QueryTest, RefusalsArriveBeforeQueryReturns) {
  // The slot is closed and opened again on another data folder, where it finds no login to
  // restore.
  crateway_close(kSlot);
  recorder().clear();
  ASSERT_EQ(harness::init_slot(harness::linked_plugin(),
                               {kSlot, data_.path() + "/other", devservice::kDemoClientId}),
            CRATEWAY_OK);
  crateway_request* handle = get("/catalog/genres/", tag(1));
  auto results = recorder().results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].request, handle);
  EXPECT_EQ(results[0].code, CRATEWAY_RESULT_LOGIN_REQUIRED);
  EXPECT_EQ(results[0].body, std::string("Login required."));

  // A login in progress: the code grant is out.
  crateway_login(kSlot, "some-code");
  get("/catalog/genres/", tag(2));
  // The variable is a copy made before the second query, so it has to be read again.
  results = recorder().results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].code, CRATEWAY_RESULT_REFRESHING);
  EXPECT_EQ(results[1].body, std::string("Refreshing user, try again later."));
}

// Covers a null path and a null name within the given count of 2. Both calls return null, and the
// service sees no request.
TEST_F(QueryTest, MalformedArgumentsSendNothing) {
  const char* names[] = {"q", nullptr};
  const char* values[] = {"a", "b"};
  EXPECT_EQ(
      crateway_query(kSlot, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr),
      nullptr);
  EXPECT_EQ(crateway_query(kSlot, "/catalog/search/", nullptr, 0, names, values, 2, nullptr,
                           nullptr, 0, nullptr),
            nullptr);
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(QueryTest, ParametersHeadersAndBodyAreSent) {
  const char* names[] = {"q", "per_page"};
  const char* values[] = {"deep house", "2"};
  const char* header_names[] = {"X-Deck"};
  const char* header_values[] = {"A"};
  crateway_query(kSlot, "/catalog/search/", tag(1), CRATEWAY_METHOD_GET, names, values, 2,
                 header_names, header_values, 1, nullptr);
  // Waiting for the first result before the second query fixes the order of the recorded requests,
  // on which the indexes below depend.
  ASSERT_TRUE(result_for(tag(1)));
  crateway_query(kSlot, "/_test/echo", tag(2), CRATEWAY_METHOD_PATCH, nullptr, nullptr, 0, nullptr,
                 nullptr, 0, R"({"a":1})");
  ASSERT_TRUE(result_for(tag(2)));
  const auto requests = service().requests();
  ASSERT_EQ(requests.size(), 2u);
  // The space is sent as %20, not as a plus sign, and the parameters keep the order of the arrays.
  EXPECT_EQ(requests[0].query, "q=deep%20house&per_page=2");
  EXPECT_NE(std::find(requests[0].headers.begin(), requests[0].headers.end(),
                      std::make_pair(std::string("X-Deck"), std::string("A"))),
            requests[0].headers.end());
  // A PATCH query travels as a POST, with its body unchanged.
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, R"({"a":1})");
}

// The value of X-Cw-Auth is taken over whole, including the word Bearer, as the Authorization
// header of the next query.
TEST_F(QueryTest, AuthorizationHandedOverByAnAnswerIsUsedFromThenOn) {
  devservice::Fault fault = make_fault(200, -1, 0, 1);
  fault.body = "{}";
  fault.headers = {{"X-Cw-Auth", "Bearer handed-over"}};
  service().set_fault("/v4/catalog/genres/", fault);
  get("/catalog/genres/", tag(1));
  // The first answer must have been handled before the next query is built, or that one could
  // still carry the old token.
  ASSERT_TRUE(result_for(tag(1)));
  get("/_test/echo", tag(2));
  ASSERT_TRUE(result_for(tag(2)));
  const auto requests = service().requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& headers = requests[1].headers;
  EXPECT_NE(
      std::find(headers.begin(), headers.end(),
                std::make_pair(std::string("Authorization"), std::string("Bearer handed-over"))),
      headers.end());
}

}  // namespace
}  // namespace crateway::testing
