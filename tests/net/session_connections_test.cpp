// How a host's session uses connections to the service, through the C entry points: a login,
// queries and a track open make do with one or two kept connections, a stored login starts on
// one, a connection the service closed while idle is replaced without the host seeing an error,
// and after a logout the next user's requests open connections of their own. Only the
// library's requests count (the browser stand-in has connections of its own); the worker and
// events threads stand still on the driven clock.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "host_harness/host_login.h"
#include "host_harness/linked_plugin.h"
#include "service_connections.h"
#include "support/live_service_test.h"
#include "support/manual_clock.h"

namespace crateway::testing {
namespace {

using harness::ResultEvent;
using harness::TrackEvent;

constexpr int32_t kSlot = 1;
constexpr int64_t kTrack = devservice::kFirstCatalogTrack + 40;

class SessionConnections : public LiveServiceTest {
 protected:
  void TearDown() override {
    LiveServiceTest::TearDown();
    clock_->drive_while([] { crateway_close(kSlot); });
  }

  // The connections of the library's requests from request `skip` on, oldest first, each once.
  static std::vector<uint64_t> library_connections(size_t skip = 0) {
    std::vector<uint64_t> ids;
    const auto requests = service().requests();
    for (size_t n = skip; n < requests.size(); ++n) {
      for (const auto& [name, value] : requests[n].headers) {
        if (name == "User-Agent" && value.rfind("libcrateway/", 0) == 0 &&
            std::find(ids.begin(), ids.end(), requests[n].connection) == ids.end()) {
          ids.push_back(requests[n].connection);
        }
      }
    }
    return ids;
  }

  void query_and_expect_an_answer(int n) {
    const char* names[] = {"q"};
    const char* values[] = {"a"};
    ASSERT_NE(crateway_query(kSlot, "/catalog/search/", tag(n), CRATEWAY_METHOD_GET, names, values,
                             1, nullptr, nullptr, 0, nullptr),
              nullptr);
    const auto result =
        recorder().wait_result([n](const ResultEvent& e) { return e.user_data == tag(n); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, CRATEWAY_RESULT_OK);
  }

  static bool any_login_failure() {
    const auto statuses = recorder().statuses();
    return std::any_of(statuses.begin(), statuses.end(), [](const auto& status) {
      return status.code == CRATEWAY_STATUS_LOGIN_FAILED;
    });
  }

  ManualClockScope clock_;
};

TEST_F(SessionConnections, LoginThreeQueriesAndATrackOpenUseAtMostTwoConnections) {
  ASSERT_TRUE(live().log_in(kSlot, data_.path(), user_));
  for (int n = 0; n < 3; ++n) {
    ASSERT_NO_FATAL_FAILURE(query_and_expect_an_answer(n));
  }
  crateway_reader* reader = crateway_opentrack(kSlot, kTrack, tag(10));
  ASSERT_NE(reader, nullptr);
  const auto loaded = recorder().wait_track([](const TrackEvent& e) {
    return e.user_data == tag(10) && e.code != CRATEWAY_LOAD_PROGRESS;
  });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->code, CRATEWAY_LOAD_COMPLETE);
  crateway_closetrack(kSlot, reader);
  crateway_closetrack(kSlot, reader);

  EXPECT_LE(library_connections().size(), 2u);
}

TEST_F(SessionConnections, StoredLoginStartsOnOneConnection) {
  ASSERT_TRUE(live().log_in(kSlot, data_.path(), user_));
  clock_->drive_while([] { crateway_close(kSlot); });
  const size_t before = service().requests().size();
  const size_t seen = recorder().status_log().size();
  ASSERT_EQ(harness::init_slot(harness::linked_plugin(),
                               {kSlot, data_.path(), devservice::kDemoClientId}),
            CRATEWAY_OK);
  ASSERT_TRUE(recorder().wait_status_code(kSlot, CRATEWAY_STATUS_LOGIN_SUCCESS, seen));

  EXPECT_EQ(library_connections(before).size(), 1u) << "the refresh and the account request";
}

TEST_F(SessionConnections, ConnectionTheServiceClosedWhileIdleIsReplacedUnseen) {
  ASSERT_TRUE(live().log_in(kSlot, data_.path(), user_));
  ASSERT_NO_FATAL_FAILURE(query_and_expect_an_answer(1));
  const auto earlier = library_connections();
  const size_t before = service().requests().size();
  EXPECT_GE(service().close_idle_connections(1), 1u);
  ASSERT_NO_FATAL_FAILURE(query_and_expect_an_answer(2));

  const auto after = library_connections(before);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(std::count(earlier.begin(), earlier.end(), after[0]), 0) << "a new connection";
  EXPECT_FALSE(any_login_failure());
}

TEST_F(SessionConnections, AfterALogoutTheNextUserOpensConnectionsOfItsOwn) {
  ASSERT_TRUE(live().log_in(kSlot, data_.path(), user_));
  ASSERT_NO_FATAL_FAILURE(query_and_expect_an_answer(1));
  const auto first_user = library_connections();
  clock_->drive_while([] { EXPECT_EQ(crateway_logout(kSlot), CRATEWAY_OK); });
  const size_t before = service().requests().size();

  const std::string code = service().issue_authorization_code(
      devservice::kDemoClientId, harness::kTestRedirectUri, next_user());
  const size_t seen = recorder().status_log().size();
  ASSERT_EQ(crateway_login(kSlot, code.c_str()), CRATEWAY_OK);
  ASSERT_TRUE(recorder().wait_status_code(kSlot, CRATEWAY_STATUS_LOGIN_SUCCESS, seen));
  ASSERT_NO_FATAL_FAILURE(query_and_expect_an_answer(2));

  const auto second_user = library_connections(before);
  ASSERT_FALSE(second_user.empty());
  for (const uint64_t id : second_user) {
    EXPECT_EQ(std::count(first_user.begin(), first_user.end(), id), 0)
        << "connection " << id << " served the user before the logout";
  }
  for (const uint64_t id : first_user) {
    EXPECT_TRUE(closed_soon(service(), id)) << "connection " << id << " outlived the logout";
  }
}

}  // namespace
}  // namespace crateway::testing
