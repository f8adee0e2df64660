// What ends a request before its answer is in: a raised cancel signal (the caller's own or the
// layer's cancel_all), the time limit of API calls and the stall rule of downloads, against the
// reference service over TLS with answers that drip in one byte at a time. The limits are set
// well under a second here, in place of the 30 s and 20 s of a live set.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/cancel_signal.h"
#include "net/transport_code.h"
#include "service_fixture.h"
#include "support/service_faults.h"

namespace crateway::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kEchoPath = "/v4/_test/echo";
constexpr const char* kBytesPath = "/v4/_test/bytes/";

// How a test starts the request it drips.
enum class Kind { send, fetch };

struct KindCase {
  const char* name;
  Kind kind;
};

const KindCase kKinds[] = {{"Send", Kind::send}, {"Fetch", Kind::fetch}};

std::string kind_name(const ::testing::TestParamInfo<KindCase>& info) {
  return info.param.name;
}

class NetworkingLimits : public ServiceFixture {
 protected:
  // Starts a request of that kind whose answer drips, through `through`, and waits until the
  // service has it.
  void start_dripping(networking& through, Kind kind, AnswerRecorder& recorder,
                      CancelSignalRef cancel = nullptr) {
    const size_t seen = received().size();
    if (kind == Kind::send) {
      service().set_fault(kEchoPath, make_drip_fault(1000));
      through.send(ApiRequest("/_test/echo"), AnswerRecorder::record, &recorder, cancel);
    } else {
      service().set_fault(kBytesPath, make_drip_fault(1000));
      through.fetch(service().base_url() + "/_test/bytes/100000", AnswerRecorder::record, &recorder,
                    cancel);
    }
    for (int attempt = 0; attempt < 2000 && received().size() == seen; ++attempt) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(received().size(), seen) << "the request never reached the service";
  }

  // Whether the service sees every connection hung up within two seconds.
  static bool service_hung_up() {
    const auto give_up = Clock::now() + 2s;
    while (service().open_connections() > 0) {
      if (Clock::now() > give_up) {
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

class CancelledRequest : public NetworkingLimits, public ::testing::WithParamInterface<KindCase> {};

TEST_P(CancelledRequest, EndsAtOnceWithCanceledInItsFinalCall) {
  const auto cancel = std::make_shared<CancelSignal>();
  AnswerRecorder recorder;
  ASSERT_NO_FATAL_FAILURE(start_dripping(layer(), GetParam().kind, recorder, cancel));

  cancel->raise();
  // Bounds on a hang, not speed targets.
  ASSERT_TRUE(recorder.wait_until_ended(2s));
  EXPECT_TRUE(service_hung_up());
  const RecordedCall last = recorder.last_call();
  EXPECT_EQ(last.status, kTransportCanceled);
  EXPECT_FALSE(last.data);
  const std::vector<RecordedCall> calls = recorder.calls();
  for (size_t n = 0; n + 1 < calls.size(); ++n) {
    EXPECT_EQ(calls[n].status, kTransportProgress) << "one final call, the last";
  }

  // The signal stays raised: a request given it later never leaves.
  const size_t seen = received().size();
  AnswerRecorder later;
  layer().send(ApiRequest("/_test/echo"), AnswerRecorder::record, &later, cancel);
  ASSERT_TRUE(later.wait_until_ended(2s));
  EXPECT_EQ(later.calls().size(), 1u);
  EXPECT_EQ(later.last_call().status, kTransportCanceled);
  EXPECT_EQ(received().size(), seen);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CancelledRequest, ::testing::ValuesIn(kKinds), kind_name);

TEST_F(NetworkingLimits, CancelledSignalLeavesOtherRequestsAlone) {
  const auto cancel = std::make_shared<CancelSignal>();
  AnswerRecorder cancelled;
  AnswerRecorder other;
  ASSERT_NO_FATAL_FAILURE(start_dripping(layer(), Kind::fetch, cancelled, cancel));
  service().clear_faults();
  layer().send(ApiRequest("/_test/bytes/50000"), AnswerRecorder::record, &other);

  cancel->raise();
  ASSERT_TRUE(cancelled.wait_until_ended(2s));
  ASSERT_TRUE(other.wait_until_ended());
  EXPECT_EQ(cancelled.last_call().status, kTransportCanceled);
  EXPECT_EQ(other.last_call().status, 200);
  EXPECT_EQ(other.last_call().length, 50000);
}

TEST_F(NetworkingLimits, CancelAllEndsEveryRequestInFlightAndEveryLaterOne) {
  std::vector<std::unique_ptr<AnswerRecorder>> recorders;
  for (int n = 0; n < 6; ++n) {
    recorders.push_back(std::make_unique<AnswerRecorder>());
    ASSERT_NO_FATAL_FAILURE(
        start_dripping(layer(), n % 2 == 0 ? Kind::send : Kind::fetch, *recorders.back()));
  }

  layer().cancel_all();
  for (const auto& recorder : recorders) {
    ASSERT_TRUE(recorder->wait_until_ended(2s));
    EXPECT_EQ(recorder->last_call().status, kTransportCanceled);
  }
  EXPECT_TRUE(service_hung_up());

  const size_t seen = received().size();
  AnswerRecorder sent;
  AnswerRecorder fetched;
  layer().send(ApiRequest("/_test/echo"), AnswerRecorder::record, &sent);
  layer().fetch(service().base_url() + "/_test/bytes/10", AnswerRecorder::record, &fetched);
  for (AnswerRecorder* later : {&sent, &fetched}) {
    ASSERT_TRUE(later->wait_until_ended(2s));
    EXPECT_EQ(later->calls().size(), 1u);
    EXPECT_EQ(later->last_call().status, kTransportCanceled);
  }
  EXPECT_EQ(received().size(), seen) << "a request left after cancel_all";
}

// The time rules shortened to half a second each.
NetworkOptions short_rules() {
  NetworkOptions rules;
  rules.api_time_limit_ms = 500;
  rules.stall_bytes = 16384;
  rules.stall_window_ms = 500;
  return rules;
}

class DrippingAnswer : public NetworkingLimits, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DrippingAnswer, FailsAsTimedOutUnderTheShortRules) {
  networking impatient(service().base_url(), service().ca_file(), short_rules());
  AnswerRecorder recorder;
  const auto start = Clock::now();
  ASSERT_NO_FATAL_FAILURE(start_dripping(impatient, GetParam().kind, recorder));

  ASSERT_TRUE(recorder.wait_until_ended(3s));
  EXPECT_EQ(recorder.last_call().status, kTransportSocketError);
  EXPECT_FALSE(recorder.last_call().data);
  // The rule ended it, not the service: not before its half second, and not much later.
  EXPECT_GE(Clock::now() - start, 500ms);
  EXPECT_TRUE(service_hung_up());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DrippingAnswer, ::testing::ValuesIn(kKinds), kind_name);

TEST_F(NetworkingLimits, SlowDownloadThatKeepsMovingOutlivesTheApiTimeLimit) {
  // 100 KB a second passes the stall rule of 16 KiB per half second with room to spare, and a
  // track of a megabyte or more takes longer than the half second of an API call.
  int64_t track = devservice::kFirstCatalogTrack;
  while (devservice::DevService::audio_length(track) < 1000000) {
    ++track;
  }
  const int64_t length = devservice::DevService::audio_length(track);
  service().set_audio_rate(100000);
  networking impatient(service().base_url(), service().ca_file(), short_rules());
  AnswerRecorder::Options lengths_only;
  lengths_only.keep_data = false;
  AnswerRecorder recorder(lengths_only);
  impatient.fetch(service().base_url() + "/audio/" + std::to_string(track), AnswerRecorder::record,
                  &recorder);
  // Looked at after two stall windows and more than the API time limit.
  std::this_thread::sleep_for(1200ms);
  const auto calls = recorder.calls();
  service().set_audio_rate(0);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().status, kTransportProgress) << "the download ended early";
  EXPECT_LT(calls.back().received, length);
  impatient.cancel_all();
  ASSERT_TRUE(recorder.wait_until_ended(2s));
}

}  // namespace
}  // namespace crateway::testing
