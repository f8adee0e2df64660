// The worker's heartbeat, ticked through the driven clock: sent on odd ticks while playback is
// marked active, and a 409 answer asking the host to stop playback.
#include <algorithm>

#include <gtest/gtest.h>

#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "support/client_idle.h"
#include "support/logged_in_test.h"
#include "support/manual_clock.h"
#include "support/service_faults.h"

namespace crateway::testing {
namespace {

constexpr int32_t kSlot = 1;

class Heartbeat : public LoggedInTest {
 protected:
  Heartbeat() : LoggedInTest(kSlot, TestClock::driven) {}

  void SetUp() override {
    LoggedInTest::SetUp();
    // A deck loads a track; playing it means reporting positions that advance.
    reader_ = crateway_opentrack(kSlot, kTrack, nullptr);
    ASSERT_TRUE(recorder().wait_track(
        [](const harness::TrackEvent& e) { return e.code == CRATEWAY_LOAD_COMPLETE; }));
    ASSERT_TRUE(clock().settle(1));
  }

  void TearDown() override {
    LoggedInTest::TearDown();
    clock().advance(1000);
    clock().settle();
  }

  void set_playing(bool playing) { playing_ = playing; }

  // Runs `ticks` worker ticks and waits until their requests have been answered. While
  // playing, the deck reports a position 100 ms further on every tick, and the analytics
  // thread (on its 100 ms turn) sees play advance before the worker's tick comes.
  void run_ticks(int ticks) {
    for (int tick = 0; tick < ticks; ++tick) {
      if (playing_) {
        ASSERT_EQ(crateway_reportPosition(kSlot, kTrack, position_ += 100), CRATEWAY_OK);
      }
      ASSERT_TRUE(clock().advance_in_steps(100, 100, 1));
      ASSERT_TRUE(clock().advance_in_steps(900, 900, 1));
    }
    ASSERT_TRUE(wait_until_idle(kSlot)) << "requests still in flight";
  }

  int heartbeats_sent() {
    int count = 0;
    for (const auto& request : service().requests()) {
      if (request.path == "/v4/my/flow/heartbeat/") {
        ++count;
        EXPECT_EQ(request.headers.end(),
                  std::find_if(request.headers.begin(), request.headers.end(), [](const auto& h) {
                    return h.first == "X-FLOW-DEVICE-ID" && h.second.size() != 24;
                  }));
      }
    }
    return count;
  }

  int stop_playback_reports() {
    int count = 0;
    for (const auto& status : recorder().statuses()) {
      count += status.code == CRATEWAY_STATUS_STOP_PLAYBACK && status.text == "Stop playback.";
    }
    return count;
  }

  static constexpr int64_t kTrack = devservice::kFirstCatalogTrack + 9;
  crateway_reader* reader_ = nullptr;
  bool playing_ = false;
  int32_t position_ = 0;
};

TEST_F(Heartbeat, NothingIsSentWhileNothingPlays) {
  run_ticks(6);
  EXPECT_EQ(heartbeats_sent(), 0);
}

TEST_F(Heartbeat, OneHeartbeatEveryOtherTickWhilePlaying) {
  set_playing(true);
  run_ticks(10);
  EXPECT_EQ(heartbeats_sent(), 5);
  // Play stops: within two seconds the device no longer claims the user.
  set_playing(false);
  run_ticks(3);
  const int after_stop = heartbeats_sent();
  EXPECT_LE(after_stop, 6);
  run_ticks(6);
  EXPECT_EQ(heartbeats_sent(), after_stop);
}

TEST_F(Heartbeat, TimeThatJumpsAheadBringsOneHeartbeatNotTheMissedOnes) {
  set_playing(true);
  run_ticks(2);
  const int before = heartbeats_sent();
  // A minute passes at once, as when the machine slept while a deck played.
  clock().advance(60 * 1000);
  ASSERT_TRUE(clock().settle(1));
  ASSERT_TRUE(wait_until_idle(kSlot)) << "requests still in flight";
  EXPECT_LE(heartbeats_sent() - before, 1);
}

TEST_F(Heartbeat, EveryConflictAnswerAsksToStopPlayback) {
  service().set_fault("/v4/my/flow/heartbeat/", make_fault(409));
  set_playing(true);
  run_ticks(4);
  EXPECT_EQ(stop_playback_reports(), 2);
}

TEST_F(Heartbeat, ServerErrorIsIgnored) {
  service().set_fault("/v4/my/flow/heartbeat/", make_fault(500));
  set_playing(true);
  run_ticks(4);
  EXPECT_EQ(heartbeats_sent(), 2);
  EXPECT_EQ(stop_playback_reports(), 0);
}

TEST_F(Heartbeat, NothingIsSentAfterLogout) {
  set_playing(true);
  run_ticks(2);
  const int before = heartbeats_sent();
  log_out(kSlot);
  // The deck's reader went with the user's track store: its reports reach nothing now.
  EXPECT_EQ(crateway_reportPosition(kSlot, kTrack, position_ + 100), -1);
  set_playing(false);
  run_ticks(4);
  EXPECT_EQ(heartbeats_sent(), before);
}

}  // namespace
}  // namespace crateway::testing
