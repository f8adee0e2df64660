// Checks that the reference service keeps connections as an HTTP/1.1 server does: several
// requests per connection, "Connection: close" honoured, idle connections closed after the idle
// time-out or on purpose, the faults working on a kept connection, and the record of
// connections that tests assert reuse on.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devservice/dev_service.h"
#include "https_client.h"
#include "service_fixture.h"

namespace crateway::devservice {
namespace {

using KeptConnectionTest = DevServiceTest;

// The record of connection id.
AcceptedConnection connection_record(const DevService& service, uint64_t id) {
  // Returns a copy, so what a caller holds is the state at that moment; to see a connection close,
  // ask again.
  for (const AcceptedConnection& connection : service.connections()) {
    if (connection.id == id) {
      return connection;
    }
  }
  // ASSERT_* cannot be used in a function that returns a value, so this marks the test failed and
  // lets it run on with an empty record.
  ADD_FAILURE() << "no record of connection " << id;
  return {};
}

// The connection each request of the log came on, in order.
std::vector<uint64_t> request_connections(const DevService& service) {
  std::vector<uint64_t> ids;
  for (const ReceivedRequest& request : service.requests()) {
    ids.push_back(request.connection);
  }
  return ids;
}

// Waits, within a bound that only a broken service reaches, until the service has closed
// connection id on its own.
bool closed_by_service(const DevService& service, uint64_t id) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each turn reads a fresh record, since the copy from an earlier turn would never change. The
  // deadline is checked only while the connection is still open.
  while (connection_record(service, id).open) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(KeptConnectionTest, RequestsOfOneClientShareOneConnection) {
  KeptClient client(service_->ca_file());
  const Answer first = client.fetch({url("/_test/status/200")});
  const Answer second = client.fetch({url("/_test/bytes/5000")});
  const Answer third = client.fetch({url("/_test/echo")});
  ASSERT_EQ(first.status, 200);
  // The whole value is compared, so a change of the service's default time-out or request limit
  // shows up here.
  EXPECT_EQ(first.header("Keep-Alive"), "timeout=75, max=1000");
  EXPECT_EQ(second.body, DevService::audio_bytes(kTestBytesSeed, 0, 5000));
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(first.connects, 1);
  // Neither count is negative, so a sum of 0 means that neither request opened a connection.
  EXPECT_EQ(second.connects + third.connects, 0) << "curl reused its connection";

  const std::vector<uint64_t> ids = request_connections(*service_);
  ASSERT_EQ(ids.size(), 3u);
  // Three requests all recorded with connection 0 would pass the equality check below, hence this
  // check first.
  EXPECT_NE(ids[0], 0u);
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), 1u);
  const AcceptedConnection kept = connection_record(*service_, ids[0]);
  EXPECT_EQ(kept.requests, 3);
  EXPECT_TRUE(kept.open);
  EXPECT_EQ(service_->open_connections(), 1u);

  get("/_test/status/200");
  // The kept client is still in scope with its connection open, so this request has to show up
  // under a new id.
  EXPECT_NE(service_->requests().back().connection, ids[0]) << "another client, another one";
}

TEST_F(KeptConnectionTest, ConnectionCloseFromTheClientEndsEachConnection) {
  KeptClient client(service_->ca_file());
  for (int i = 0; i < 2; ++i) {
    const Answer answer = client.fetch({url("/_test/status/200"), {"Connection: close"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Connection"), "close");
    // The handle is the same in both turns, but the first turn leaves it no open connection to
    // reuse, so the second has to connect again.
    EXPECT_EQ(answer.connects, 1) << "request " << i;
  }
  const std::vector<uint64_t> ids = request_connections(*service_);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  // The close happens on the service's side and may come after fetch() has returned, so it is
  // waited for rather than read once.
  EXPECT_TRUE(closed_by_service(*service_, ids[1]));
  EXPECT_EQ(connection_record(*service_, ids[0]).requests, 1);
  EXPECT_EQ(connection_record(*service_, ids[1]).requests, 1);
}

TEST_F(KeptConnectionTest, ASecondConnectionOfAClientResumesItsTlsSession) {
  KeptClient client(service_->ca_file());
  // "Connection: close" forces the second fetch onto a new connection, while the handle keeps the
  // TLS session of the first. Two clients, or one kept connection, would give nothing to resume.
  client.fetch({url("/_test/status/200"), {"Connection: close"}});
  client.fetch({url("/_test/status/200"), {"Connection: close"}});
  const std::vector<uint64_t> ids = request_connections(*service_);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_FALSE(connection_record(*service_, ids[0]).tls_resumed);
  EXPECT_TRUE(connection_record(*service_, ids[1]).tls_resumed);
}

TEST_F(KeptConnectionTest, AConnectionIdleForTheTimeOutIsClosed) {
  // Set before the client connects, so that its connection is under the short time-out from the
  // start.
  service_->set_idle_timeout_ms(20);
  KeptClient client(service_->ca_file());
  ASSERT_EQ(client.fetch({url("/_test/status/200")}).status, 200);
  const uint64_t first = service_->requests().back().connection;
  EXPECT_TRUE(closed_by_service(*service_, first));

  const Answer again = client.fetch({url("/_test/status/200")});
  EXPECT_EQ(again.status, 200) << "the client noticed the close and connected again";
  EXPECT_EQ(again.connects, 1);
  EXPECT_NE(service_->requests().back().connection, first);
}

TEST_F(KeptConnectionTest, ClosingIdleConnectionsLeavesBusyOnesAlone) {
  KeptClient idle(service_->ca_file());
  ASSERT_EQ(idle.fetch({url("/_test/status/200")}).status, 200);
  const uint64_t idle_id = service_->requests().back().connection;

  Fault slow;
  // Far longer than the test needs, so the request is still being served during all the checks;
  // stop() below cuts the wait short.
  slow.delay_ms = 60'000;
  service_->set_fault("/v4/_test/echo", slow);
  // The free fetch() opens a connection of its own, so the idle client's stays idle. From here to
  // the join use EXPECT, not ASSERT: an early return would destroy a joinable thread, which ends
  // the whole test program.
  std::thread busy([&] { fetch(service_->ca_file(), {url("/_test/echo")}); });
  // The pipeline records a request before it waits out the delay.
  while (service_->requests().size() < 2) {
    std::this_thread::yield();
  }
  // The loop above ended on the second request, and the idle client sends nothing meanwhile, so
  // the last one in the log is the busy one.
  const uint64_t busy_id = service_->requests().back().connection;

  // Two connections are open here; the result of 1 shows that the busy one was not counted.
  EXPECT_EQ(service_->close_idle_connections(1), 1u);
  EXPECT_FALSE(connection_record(*service_, idle_id).open) << "closed before the call returns";
  EXPECT_TRUE(connection_record(*service_, busy_id).open);

  const Answer after = idle.fetch({url("/_test/status/200")});
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.connects, 1) << "the closed connection was replaced";

  // Has to come before the join, which would otherwise wait out the rest of the 60 s delay.
  service_->stop();  // ends the delay
  busy.join();
}

TEST_F(KeptConnectionTest, StoppingCutsKeptConnections) {
  KeptClient client(service_->ca_file());
  ASSERT_EQ(client.fetch({url("/_test/status/200")}).status, 200);
  ASSERT_EQ(service_->open_connections(), 1u);
  service_->stop();
  EXPECT_EQ(service_->open_connections(), 0u);
  // The record outlives the connection and the stop; it is only marked as no longer open.
  EXPECT_FALSE(service_->connections().back().open);
}

TEST_F(KeptConnectionTest, ConnectionsEndpointListsTheRecords) {
  KeptClient client(service_->ca_file());
  client.fetch({url("/_test/status/200")});
  const Answer listing = client.fetch({url("/_test/connections")});
  ASSERT_EQ(listing.status, 200);
  const std::string id = std::to_string(service_->requests().back().connection);
  // rfind with start position 0 matches only at the beginning, so this is a "starts with" test.
  // The id is that of the connection which the listing itself came on.
  EXPECT_EQ(listing.body.rfind("{\"connection\":" + id + ",\"connections\":[", 0), 0u)
      << listing.body;
  // The listing request counts itself, hence 2 requests, and its connection is still open while it
  // is answered. The text is compared as it stands, so member order and spacing matter.
  EXPECT_NE(
      listing.body.find("{\"id\":" + id + ",\"requests\":2,\"open\":true,\"tls_resumed\":false}"),
      std::string::npos)
      << listing.body;
}

// A fault on the second of three requests of one client: whether the third still finds the
// connection of the first.
struct KeptFaultCase {
  // Becomes the end of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  Fault fault;
  bool second_complete;  // the faulty answer arrives whole
  bool connection_kept;
};

// -1 for close_after or stall_after means no cut or no stall, as 0 is a real position: before the
// first body byte. A status of 0 keeps the normal answer.
Fault make(int status, int64_t close_after, int delay_ms, int drip_interval_ms,
           int64_t stall_after = -1, int stall_ms = 0) {
  Fault fault;
  fault.status = status;
  fault.close_after = close_after;
  fault.delay_ms = delay_ms;
  fault.drip_interval_ms = drip_interval_ms;
  fault.stall_after = stall_after;
  fault.stall_ms = stall_ms;
  // Good for one request: the second uses it up, and the third gets the normal answer that the
  // test expects.
  fault.remaining = 1;
  return fault;
}

Fault raw(std::string bytes) {
  Fault fault;
  fault.raw_answer = std::move(bytes);
  fault.remaining = 1;
  return fault;
}

// DevServiceTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KeptConnectionFaultTest : public DevServiceTest,
                                public ::testing::WithParamInterface<KeptFaultCase> {};

TEST_P(KeptConnectionFaultTest, AFaultCutsOnlyTheConnectionItEnds) {
  const KeptFaultCase& example = GetParam();
  // The cuts in the table are chosen around this length: 100 falls inside the body, 1000 beyond
  // its end.
  constexpr int64_t kLength = 300;
  const std::string path = "/_test/bytes/" + std::to_string(kLength);
  KeptClient client(service_->ca_file());
  ASSERT_EQ(client.fetch({url(path)}).status, 200);
  // Set only after the first fetch, which would otherwise use up the fault. The fault's path
  // includes "/v4", which url() gets from the base URL.
  service_->set_fault("/v4" + path, example.fault);
  const Answer faulty = client.fetch({url(path)});
  const Answer after = client.fetch({url(path)});

  if (example.second_complete) {
    EXPECT_EQ(faulty.transport, CURLE_OK);
    // A fault with a status or a raw answer replaces the body, so the track bytes are expected
    // only from faults that change the timing or the cut.
    if (example.fault.status == 0 && !example.fault.raw_answer) {
      EXPECT_EQ(faulty.body, DevService::audio_bytes(kTestBytesSeed, 0, kLength));
    }
  } else {
    EXPECT_NE(faulty.transport, CURLE_OK);
  }
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, DevService::audio_bytes(kTestBytesSeed, 0, kLength));
  const std::vector<uint64_t> ids = request_connections(*service_);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], ids[0]) << "the faulty request came on the kept connection";
  // Compares two truths: the third request has to reuse the connection where the case says so, and
  // has to be on another one where it does not.
  EXPECT_EQ(ids[2] == ids[0], example.connection_kept);
}

// With 300 bytes asked for, close_after 100 or 0 cuts the answer short, so curl reports an error
// and the connection is gone; 1000 is never reached, so nothing is cut. The raw answer is complete
// for curl, with "hi" matching its Content-Length of 2, yet the connection is not used again
// afterwards.
INSTANTIATE_TEST_SUITE_P(
    Faults, KeptConnectionFaultTest,
    ::testing::Values(KeptFaultCase{"status", make(503, -1, 0, 0), true, true},
                      KeptFaultCase{"delay", make(0, -1, 30, 0), true, true},
                      KeptFaultCase{"drip", make(0, -1, 0, 1), true, true},
                      KeptFaultCase{"stall_then_go_on", make(0, -1, 0, 0, 100, 30), true, true},
                      KeptFaultCase{"cut_inside_the_body", make(0, 100, 0, 0), false, false},
                      KeptFaultCase{"cut_before_the_body", make(0, 0, 0, 0), false, false},
                      KeptFaultCase{"cut_beyond_the_body", make(0, 1000, 0, 0), true, true},
                      KeptFaultCase{"raw_answer",
                                    raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"), true,
                                    false}),
    [](const ::testing::TestParamInfo<KeptFaultCase>& info) { return info.param.name; });

}  // namespace
}  // namespace crateway::devservice
