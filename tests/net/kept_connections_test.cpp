// The request layer's kept connections, as the reference service counts them: requests one after
// another share a connection, the next request of a callback finds the one just freed, requests
// at once have one each; a connection that was closed, that sat idle too long, that holds half
// an answer or that belongs to a dropped session is not used again; a request whose reused
// connection dies is sent once more only when that is harmless; a spare is opened beside the
// kept ones; and Authorization values never cross to another host through a kept connection.
// Idle times run on the driven clock.
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/cancel_signal.h"
#include "net/connection_pool.h"
#include "net/transport_code.h"
#include "service_connections.h"
#include "service_fixture.h"
#include "support/manual_clock.h"
#include "support/service_faults.h"

namespace crateway::testing {
namespace {

using namespace std::chrono_literals;
using net::ConnectionPool;

constexpr const char* kEchoPath = "/v4/_test/echo";

std::set<uint64_t> distinct(const std::vector<uint64_t>& ids) {
  return std::set<uint64_t>(ids.begin(), ids.end());
}

class KeptConnections : public ServiceFixture {
 protected:
  // The connection of every request the service received, oldest first.
  static std::vector<uint64_t> connections_used() { return connections_of(received()); }

  // Waits until the service has received `count` requests since the test began.
  static void wait_until_received(size_t count) {
    for (int attempt = 0; attempt < 2000 && received().size() < count; ++attempt) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(received().size(), count) << "the requests never reached the service";
  }

  std::string url(const std::string& path) const { return service().base_url() + path; }

  // Sends `count` echo requests at once, each held 300 ms by the service so that they overlap,
  // and waits for every answer; each answer's status, in the order sent.
  std::vector<int32_t> send_at_once(size_t count) {
    service().set_fault(kEchoPath, make_fault(0, -1, 300, static_cast<int>(count)));
    std::vector<std::unique_ptr<AnswerRecorder>> recorders;
    for (size_t n = 0; n < count; ++n) {
      recorders.push_back(std::make_unique<AnswerRecorder>());
      layer().send(ApiRequest("/_test/echo"), AnswerRecorder::record, recorders.back().get());
    }
    std::vector<int32_t> statuses;
    for (const auto& recorder : recorders) {
      statuses.push_back(recorder->wait_until_ended() ? recorder->last_call().status : -1);
    }
    return statuses;
  }
};

TEST_F(KeptConnections, RequestsOneAfterAnotherShareOneConnection) {
  EXPECT_EQ(send("/_test/echo").status, 200);
  AnswerRecorder posted;
  ApiRequest post("/_test/echo");
  post.set_method(kApiPost);
  post.add_parameter("a", "1");
  EXPECT_EQ(send(post, posted).status, 200);
  EXPECT_EQ(send("/_test/bytes/70000").status, 200);
  AnswerRecorder fetched;
  EXPECT_EQ(fetch(url("/_test/bytes/300000"), fetched).status, 200);

  const auto used = connections_used();
  ASSERT_EQ(used.size(), 4u);
  EXPECT_EQ(distinct(used).size(), 1u);
}

// Starts a fetch from the final call of the request it answers, as the track loader starts the
// audio download from the location answer.
struct FetchFromTheFinalCall {
  networking* layer;
  std::string next_url;
  AnswerRecorder next;
  static bool on_answer(void* context, const ApiResponse& response) {
    auto& self = *static_cast<FetchFromTheFinalCall*>(context);
    if (response.status != kTransportProgress) {
      self.layer->fetch(self.next_url, AnswerRecorder::record, &self.next);
    }
    return true;
  }
};

TEST_F(KeptConnections, RequestStartedByAFinalCallReusesTheConnectionJustFreed) {
  FetchFromTheFinalCall chain{&layer(), url("/_test/bytes/100000"), {}};
  layer().send(ApiRequest("/_test/echo"), &FetchFromTheFinalCall::on_answer, &chain);
  ASSERT_TRUE(chain.next.wait_until_ended());
  EXPECT_EQ(chain.next.last_call().status, 200);

  const auto used = connections_used();
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0], used[1]);
}

TEST_F(KeptConnections, RequestsAtOnceHaveAConnectionEachAndKeepThemAll) {
  constexpr size_t kAtOnce = 3;
  EXPECT_EQ(send_at_once(kAtOnce), std::vector<int32_t>(kAtOnce, 200));
  EXPECT_EQ(distinct(connections_used()).size(), kAtOnce);

  // All three were kept: as many at once again open none.
  EXPECT_EQ(send_at_once(kAtOnce), std::vector<int32_t>(kAtOnce, 200));
  EXPECT_EQ(distinct(connections_used()).size(), kAtOnce);
}

TEST_F(KeptConnections, ConnectionTheServiceClosedWhileIdleIsReplacedWithoutAnError) {
  EXPECT_EQ(send("/_test/echo").status, 200);
  EXPECT_EQ(service().close_idle_connections(1), 1u);
  const RecordedCall answer = send("/_test/echo");
  EXPECT_EQ(answer.status, 200);

  const auto used = connections_used();
  ASSERT_EQ(used.size(), 2u) << "the replacement went out once";
  EXPECT_NE(used[0], used[1]);
}

TEST_F(KeptConnections, NewConnectionToAKnownHostResumesItsTlsSession) {
  EXPECT_EQ(send("/_test/echo").status, 200);
  service().close_idle_connections(1);
  EXPECT_EQ(send("/_test/echo").status, 200);
  layer().drop_connections();
  EXPECT_EQ(send("/_test/echo").status, 200);

  const auto all = service().connections();
  const auto used = connections_used();
  ASSERT_EQ(distinct(used).size(), 3u);
  for (size_t n = 1; n < used.size(); ++n) {
    const auto connection =
        std::find_if(all.begin(), all.end(), [&](const auto& each) { return each.id == used[n]; });
    ASSERT_NE(connection, all.end());
    EXPECT_TRUE(connection->tls_resumed) << "request " << n;
  }
}

TEST_F(KeptConnections, ConnectionIdleLongerThanTheLimitIsClosedAndReplaced) {
  ManualClockScope clock;
  EXPECT_EQ(send("/_test/echo").status, 200);
  clock->advance(ConnectionPool::kIdleLimitMs);
  EXPECT_EQ(send("/_test/echo").status, 200);
  clock->advance(ConnectionPool::kIdleLimitMs + 1);
  EXPECT_EQ(send("/_test/echo").status, 200);

  const auto used = connections_used();
  ASSERT_EQ(used.size(), 3u);
  EXPECT_EQ(used[0], used[1]) << "idle for exactly the limit: still kept";
  EXPECT_NE(used[1], used[2]);
  EXPECT_TRUE(closed_soon(service(), used[0]));
}

// A request that must not reach the server twice goes on a kept connection only while that
// connection is fresh from an answer.
struct RecentCase {
  const char* name;
  uint64_t idle_ms;
  bool same_connection;
};

class PostAfterIdle : public KeptConnections, public ::testing::WithParamInterface<RecentCase> {};

TEST_P(PostAfterIdle, ReusesOnlyAConnectionThatAnsweredRecently) {
  ManualClockScope clock;
  EXPECT_EQ(send("/_test/echo").status, 200);
  clock->advance(GetParam().idle_ms);
  ApiRequest post("/_test/echo");
  post.set_body(std::string(R"({"a":1})"));
  AnswerRecorder recorder;
  EXPECT_EQ(send(post, recorder).status, 200);

  const auto used = connections_used();
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0] == used[1], GetParam().same_connection);
}

INSTANTIATE_TEST_SUITE_P(
    Idle, PostAfterIdle,
    ::testing::Values(RecentCase{"AnsweredJustNow", 0, true},
                      RecentCase{"AtTheRecentLimit", ConnectionPool::kRecentMs, true},
                      RecentCase{"PastTheRecentLimit", ConnectionPool::kRecentMs + 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The service reads the request on the kept connection and hangs up without a byte of answer,
// as a server does that closes the connection just as the request arrives.
struct DeadReuseCase {
  const char* name;
  int32_t method;
  bool json_body;
  size_t sends;    // how often the service receives the request
  int32_t status;  // of the final call
};

class DeadKeptConnection : public KeptConnections,
                           public ::testing::WithParamInterface<DeadReuseCase> {};

TEST_P(DeadKeptConnection, IsRetriedOnceOnANewConnectionOnlyWhenSendingAgainIsHarmless) {
  const DeadReuseCase& test = GetParam();
  EXPECT_EQ(send("/_test/echo").status, 200);
  devservice::Fault hang_up;
  hang_up.raw_answer = "";
  hang_up.remaining = 1;
  service().set_fault(kEchoPath, hang_up);
  ApiRequest request("/_test/echo");
  request.set_method(test.method);
  request.add_parameter("attempt", "1");
  if (test.json_body) {
    request.set_body(std::string(R"({"event":1})"));
  }
  AnswerRecorder recorder;
  const RecordedCall answer = send(request, recorder);

  EXPECT_EQ(answer.status, test.status);
  const auto requests = received();
  const auto used = connections_used();
  ASSERT_EQ(requests.size(), 1 + test.sends);
  EXPECT_EQ(used[1], used[0]) << "the request went out on the kept connection first";
  if (test.sends == 2) {
    EXPECT_NE(used[2], used[0]) << "and again on a new one";
    EXPECT_EQ(requests[2].method, requests[1].method);
    EXPECT_EQ(requests[2].body, requests[1].body);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, DeadKeptConnection,
    ::testing::Values(DeadReuseCase{"Get", kApiGet, false, 2, 200},
                      DeadReuseCase{"Put", kApiPut, false, 2, 200},
                      DeadReuseCase{"Delete", kApiDelete, false, 2, 200},
                      DeadReuseCase{"FormPost", kApiPost, false, 1, kTransportSocketError},
                      DeadReuseCase{"Patch", kApiPatch, false, 1, kTransportSocketError},
                      DeadReuseCase{"JsonPost", kApiGet, true, 1, kTransportSocketError}),
    [](const auto& info) { return std::string(info.param.name); });

// Exchanges that end before their answer is read to its end; what is left of the answer must
// not reach the next request.
enum class Ending { cancelled, stopped_by_the_callback, cut_by_the_service, error_with_a_body };

struct HalfReadCase {
  const char* name;
  Ending ending;
};

class HalfReadConnection : public KeptConnections,
                           public ::testing::WithParamInterface<HalfReadCase> {
 protected:
  void end_early(Ending ending) {
    const std::string bytes = url("/_test/bytes/3000000");
    switch (ending) {
      case Ending::cancelled: {
        service().set_fault("/v4/_test/bytes/", make_drip_fault(1000));
        const auto cancel = std::make_shared<CancelSignal>();
        AnswerRecorder recorder;
        layer().fetch(bytes, AnswerRecorder::record, &recorder, cancel);
        ASSERT_NO_FATAL_FAILURE(wait_until_received(1));
        cancel->raise();
        ASSERT_TRUE(recorder.wait_until_ended(2s));
        EXPECT_EQ(recorder.last_call().status, kTransportCanceled);
        return;
      }
      case Ending::stopped_by_the_callback: {
        AnswerRecorder recorder(AnswerRecorder::Options{1, true});
        layer().fetch(bytes, AnswerRecorder::record, &recorder);
        ASSERT_TRUE(recorder.wait_until_ended());
        EXPECT_EQ(recorder.calls().size(), 1u);
        return;
      }
      case Ending::cut_by_the_service: {
        service().set_fault("/v4/_test/bytes/", make_fault(0, 1000));
        AnswerRecorder recorder;
        EXPECT_LT(fetch(bytes, recorder).status, 100);
        return;
      }
      case Ending::error_with_a_body:
        EXPECT_EQ(send("/_test/status/404").status, 404);
        return;
    }
  }
};

TEST_P(HalfReadConnection, IsClosedAndTheNextRequestOpensANewOne) {
  ASSERT_NO_FATAL_FAILURE(end_early(GetParam().ending));
  service().clear_faults();
  AnswerRecorder recorder;
  const RecordedCall answer = fetch(url("/_test/bytes/20000"), recorder);
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(recorder.progress_bytes() ==
              devservice::DevService::audio_bytes(devservice::kTestBytesSeed, 0, 20000));

  const auto used = connections_used();
  ASSERT_EQ(used.size(), 2u);
  EXPECT_NE(used[1], used[0]);
  EXPECT_TRUE(closed_soon(service(), used[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, HalfReadConnection,
    ::testing::Values(HalfReadCase{"Cancelled", Ending::cancelled},
                      HalfReadCase{"StoppedByTheCallback", Ending::stopped_by_the_callback},
                      HalfReadCase{"CutByTheService", Ending::cut_by_the_service},
                      HalfReadCase{"ErrorStatusWithABody", Ending::error_with_a_body}),
    [](const auto& info) { return std::string(info.param.name); });

// libcurl 7.88 carries state of an easy handle's last answer into its next transfer, and an
// answer whose first header line is folded then reads memory freed with that last answer (the
// address sanitizer build catches it). With an easy handle of its own for every exchange, the
// answer ends the same way whether it is a layer's first or follows others.
TEST_F(KeptConnections, AnswerIsJudgedAloneWhateverCameBeforeOnTheLayer) {
  devservice::Fault folded;
  folded.raw_answer = "HTTP/1.1 200 OK\r\n  folded: x\r\nX-After: 1\r\nContent-Length: 2\r\n\r\nok";
  service().set_fault(kEchoPath, folded);
  const RecordedCall first = send("/_test/echo");
  service().clear_faults();
  EXPECT_EQ(send("/_test/headers?X-Before=1").status, 200);
  service().set_fault(kEchoPath, folded);
  const RecordedCall after = send("/_test/echo");

  EXPECT_EQ(after.status, first.status);
  EXPECT_EQ(after.data, first.data);
  EXPECT_EQ(after.headers, first.headers);
}

TEST_F(KeptConnections, DroppedConnectionsAreClosedAndThoseInUseAreNotKept) {
  service().set_fault("/v4/_test/bytes/", make_fault(0, -1, 300, 1));
  AnswerRecorder in_flight;
  layer().fetch(url("/_test/bytes/1000"), AnswerRecorder::record, &in_flight);
  ASSERT_NO_FATAL_FAILURE(wait_until_received(1));
  EXPECT_EQ(send("/_test/echo").status, 200);  // kept beside the one in flight
  layer().drop_connections();
  ASSERT_TRUE(in_flight.wait_until_ended());
  EXPECT_EQ(in_flight.last_call().status, 200) << "a drop does not cut requests in flight";
  EXPECT_EQ(send("/_test/echo").status, 200);

  const auto used = connections_used();
  ASSERT_EQ(used.size(), 3u);
  EXPECT_EQ(distinct(used).size(), 3u);
  EXPECT_TRUE(closed_soon(service(), used[0]));
  EXPECT_TRUE(closed_soon(service(), used[1]));
}

TEST_F(KeptConnections, CancelAllClosesTheKeptConnections) {
  EXPECT_EQ(send("/_test/echo").status, 200);
  layer().cancel_all();
  EXPECT_TRUE(closed_soon(service(), connections_used().at(0)));
}

// A spare opens a connection of its own even when one is idle, asks the origin's root for nothing
// with the Authorization value every request carries, and is closed by a drop like every kept
// connection.
TEST_F(KeptConnections, SpareConnectionOpensBesideAnIdleOneAndGoesWithADrop) {
  layer().set_authorization("Bearer secret");
  EXPECT_EQ(send("/_test/echo").status, 200);
  layer().open_spare_connection(url("/_test/bytes/1000"));
  ASSERT_NO_FATAL_FAILURE(wait_until_received(2));

  const auto requests = received();
  ASSERT_EQ(requests.size(), 2u);
  const auto& opening = requests[1];
  EXPECT_EQ(opening.method, "HEAD");
  EXPECT_EQ(opening.path, "/");
  const std::string* authorization = header_value(opening, "Authorization");
  ASSERT_NE(authorization, nullptr);
  EXPECT_EQ(*authorization, "Bearer secret");
  EXPECT_NE(opening.connection, requests[0].connection);
  layer().drop_connections();
  EXPECT_TRUE(closed_soon(service(), requests[0].connection));
  EXPECT_TRUE(closed_soon(service(), opening.connection));
}

// Two idle connections are the one the next request takes and a spare: no third is opened.
TEST_F(KeptConnections, SpareConnectionIsNotOpenedBesideTwoIdleOnes) {
  constexpr size_t kAtOnce = 2;
  ASSERT_EQ(send_at_once(kAtOnce), std::vector<int32_t>(kAtOnce, 200));
  layer().open_spare_connection(url("/_test/bytes/1000"));
  // A spare opened by mistake would reach the service while these two wait for their answers.
  ASSERT_EQ(send_at_once(kAtOnce), std::vector<int32_t>(kAtOnce, 200));

  const auto requests = received();
  EXPECT_EQ(distinct(connections_of(requests)).size(), kAtOnce);
  for (const auto& request : requests) {
    EXPECT_NE(request.method, "HEAD");
  }
}

// To an origin not met yet the download's own request opens the first connection: a spare beside
// it would make two new connections for one request.
TEST_F(KeptConnections, SpareConnectionIsNotOpenedToAnOriginWithoutAKeptOne) {
  layer().open_spare_connection(url("/_test/bytes/1000"));
  // A spare opened by mistake would reach the service while this request waits for its answer.
  service().set_fault(kEchoPath, make_fault(0, -1, 300, 1));
  EXPECT_EQ(send("/_test/echo").status, 200);

  const auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

// A kept connection carries no header of an earlier exchange, and a connection to another host
// (here "localhost" beside "127.0.0.1", the same service) never gets the Authorization value,
// however often a redirection leads there.
TEST_F(KeptConnections, AuthorizationStaysWithItsHostOnKeptConnections) {
  layer().set_authorization("Bearer secret");
  ApiRequest first("/_test/echo");
  first.add_header("X-Only-Once", "1");
  AnswerRecorder first_recorder;
  EXPECT_EQ(send(first, first_recorder).status, 200);
  const std::string other_host =
      "https://localhost:" + std::to_string(service().port()) + "/v4/_test/echo";
  for (int round = 0; round < 2; ++round) {
    ApiRequest away("/_test/redirect-to");
    away.add_parameter("url", other_host);
    AnswerRecorder away_recorder;
    EXPECT_EQ(send(away, away_recorder).status, 200);
  }
  EXPECT_EQ(send("/_test/echo").status, 200);

  const auto requests = received();
  ASSERT_EQ(requests.size(), 6u);
  const uint64_t home = requests[0].connection;
  const uint64_t other = requests[2].connection;
  EXPECT_NE(home, other);
  for (size_t n = 0; n < requests.size(); ++n) {
    const auto& request = requests[n];
    const bool at_home = request.path != "/v4/_test/echo" || n == 0 || n == 5;
    SCOPED_TRACE(std::to_string(n) + " " + request.path);
    EXPECT_EQ(request.connection, at_home ? home : other) << "one kept connection per host";
    const std::string* authorization = header_value(request, "Authorization");
    if (at_home) {
      ASSERT_NE(authorization, nullptr);
      EXPECT_EQ(*authorization, "Bearer secret");
    } else {
      EXPECT_EQ(authorization, nullptr);
    }
    EXPECT_EQ(header_value(request, "X-Only-Once") != nullptr, n == 0);
  }
}

}  // namespace
}  // namespace crateway::testing
