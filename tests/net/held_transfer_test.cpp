// Transfers that the link arbiter holds, against the reference service: a fetch held before it
// starts waits without a request while a playing deck's fetch runs, and starts once released; a
// fetch held midway gets no byte while held, outlasts the stall rule and libcurl's own receive
// time-out, and ends whole on the connection it started on.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/link_arbiter.h"
#include "net/transfer_class.h"
#include "net/transport_code.h"
#include "service_fixture.h"

namespace crateway::testing {
namespace {

using namespace std::chrono_literals;
using net::LinkArbiter;
using net::TransferClass;

std::string test_bytes(int64_t length) {
  return devservice::DevService::audio_bytes(devservice::kTestBytesSeed, 0, length);
}

int64_t received_so_far(const AnswerRecorder& recorder) {
  const auto calls = recorder.calls();
  return calls.empty() ? 0 : calls.back().received;
}

class HeldTransfer : public ServiceFixture {
 protected:
  static size_t requests_for(const std::string& path) {
    size_t count = 0;
    for (const auto& request : received()) {
      count += request.path.find(path) != std::string::npos ? 1 : 0;
    }
    return count;
  }
};

TEST_F(HeldTransfer, PreloadWaitsUnstartedWhileAPlayingDecksFetchRuns) {
  const auto arbiter = std::make_shared<LinkArbiter>();
  auto deck = LinkArbiter::play(arbiter);  // waits for its first bytes
  const auto preload = std::make_shared<TransferClass>(arbiter);
  const auto playing = std::make_shared<TransferClass>(arbiter);
  playing->add_player();
  AnswerRecorder preloaded;
  AnswerRecorder played;
  layer().fetch(service().base_url() + "/_test/bytes/2000000", {}, AnswerRecorder::record,
                &preloaded, nullptr, preload);
  layer().fetch(service().base_url() + "/_test/bytes/1000000", {}, AnswerRecorder::record, &played,
                nullptr, playing);

  ASSERT_TRUE(played.wait_until_ended());
  EXPECT_EQ(played.last_call().status, 200);
  EXPECT_TRUE(played.progress_bytes() == test_bytes(1000000));
  EXPECT_TRUE(preloaded.calls().empty());
  EXPECT_EQ(requests_for("/_test/bytes/2000000"), 0u) << "a held fetch went out";

  deck->report_margin(25);
  EXPECT_TRUE(arbiter->holding()) << "below the high mark the preload stays held";
  deck->report_margin(31);
  ASSERT_TRUE(preloaded.wait_until_ended());
  EXPECT_EQ(preloaded.last_call().status, 200);
  EXPECT_TRUE(preloaded.progress_bytes() == test_bytes(2000000));
}

TEST_F(HeldTransfer, HeldMidwayOutlastsTheStallRuleAndEndsWholeOnItsConnection) {
  NetworkOptions short_rules;
  short_rules.receive_timeout_seconds = 1;
  short_rules.stall_bytes = 16384;
  short_rules.stall_window_ms = 300;
  networking impatient(service().base_url(), service().ca_file(), short_rules);
  int64_t track = devservice::kFirstCatalogTrack;
  while (devservice::DevService::audio_length(track) < 2000000) {
    ++track;
  }
  const int64_t length = devservice::DevService::audio_length(track);
  service().set_audio_rate(400000);  // the whole track takes seconds
  const size_t connections_before = service().connections().size();
  const auto arbiter = std::make_shared<LinkArbiter>();
  const auto preload = std::make_shared<TransferClass>(arbiter);
  AnswerRecorder recorder;
  impatient.fetch(service().base_url() + "/audio/" + std::to_string(track), {},
                  AnswerRecorder::record, &recorder, nullptr, preload);
  for (int wait = 0; wait < 10000 && recorder.calls().empty(); ++wait) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(recorder.calls().empty());

  auto deck = LinkArbiter::play(arbiter);
  std::this_thread::sleep_for(500ms);  // what was taken before the hold reaches the callback
  const int64_t at_hold = received_so_far(recorder);
  // Longer than libcurl's receive time-out and five stall windows.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(received_so_far(recorder), at_hold) << "bytes arrived while held";
  EXPECT_EQ(recorder.last_call().status, kTransportProgress) << "the held transfer ended";
  service().set_audio_rate(0);
  deck.reset();

  ASSERT_TRUE(recorder.wait_until_ended());
  EXPECT_EQ(recorder.last_call().status, 200);
  EXPECT_EQ(recorder.last_call().length, length);
  EXPECT_EQ(service().connections().size(), connections_before + 1) << "a second connection";
  EXPECT_EQ(requests_for("/audio/" + std::to_string(track)), 1u);
}

}  // namespace
}  // namespace crateway::testing
