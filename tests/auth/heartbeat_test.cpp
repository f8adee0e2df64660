// The worker's heartbeat, ticked through the driven clock: sent on odd ticks while playback is
// marked active, and a 409 answer asking the host to stop playback.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "api/slot_table.h"
#include "client/client.h"
#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "support/client_fixture.h"
#include "support/host_recorder.h"
#include "support/live_service.h"
#include "support/manual_clock.h"
#include "support/temp_folder.h"

namespace crateway {
namespace {

using testing::HostRecorder;

constexpr int32_t kSlot = 1;

class Heartbeat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { live_ = std::make_unique<testing::LiveService>(); }
  static void TearDownTestSuite() { live_.reset(); }
  static devservice::DevService& service() { return **live_; }

  void SetUp() override {
    HostRecorder::instance().clear();
    HostRecorder::instance().attach(kSlot);
    service().clear_faults();
    service().clear_requests();
    // Each test is another user: the service holds a user for the device that last sent a
    // heartbeat, and a new data folder is a new device.
    static int64_t user = 9000;
    ASSERT_TRUE(testing::log_in(kSlot, data_.path(), service(), ++user));
    // A deck loads a track; playing it means reporting positions that advance.
    reader_ = crateway_opentrack(kSlot, kTrack, nullptr);
    ASSERT_TRUE(HostRecorder::instance().wait_track(
        [](const testing::TrackEvent& e) { return e.code == CRATEWAY_LOAD_COMPLETE; }));
    ASSERT_TRUE(clock_->settle(1));
  }

  void TearDown() override {
    clock_->drive_while([] { crateway_close(kSlot); });
    clock_->advance(1000);
    clock_->settle();
  }

  ClientState& state() { return *slot_client(kSlot)->state; }

  void set_playing(bool playing) { playing_ = playing; }

  // Runs `ticks` worker ticks and waits until their requests have been answered. While
  // playing, the deck reports a position 100 ms further on every tick, and the analytics
  // thread (on its 100 ms turn) sees play advance before the worker's tick comes.
  void run_ticks(int ticks) {
    for (int tick = 0; tick < ticks; ++tick) {
      if (playing_) {
        ASSERT_EQ(crateway_reportPosition(kSlot, kTrack, position_ += 100), CRATEWAY_OK);
      }
      ASSERT_TRUE(clock_->advance_in_steps(100, 100, 1));
      ASSERT_TRUE(clock_->advance_in_steps(900, 900, 1));
    }
    for (int attempt = 0; attempt < 2000; ++attempt) {
      {
        const ClientLock held(state().lock.mutex);
        if (state().requests.in_flight == 0) {
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "requests still in flight";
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
    for (const auto& status : HostRecorder::instance().statuses()) {
      count += status.code == CRATEWAY_STATUS_STOP_PLAYBACK && status.text == "Stop playback.";
    }
    return count;
  }

  static constexpr int64_t kTrack = devservice::kFirstCatalogTrack + 9;
  static std::unique_ptr<testing::LiveService> live_;
  crateway_reader* reader_ = nullptr;
  bool playing_ = false;
  int32_t position_ = 0;
  testing::ManualClockScope clock_;
  testing::TempFolder data_;
};

std::unique_ptr<testing::LiveService> Heartbeat::live_;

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

TEST_F(Heartbeat, EveryConflictAnswerAsksToStopPlayback) {
  service().set_fault("/v4/my/flow/heartbeat/", testing::make_fault(409));
  set_playing(true);
  run_ticks(4);
  EXPECT_EQ(stop_playback_reports(), 2);
}

TEST_F(Heartbeat, ServerErrorIsIgnored) {
  service().set_fault("/v4/my/flow/heartbeat/", testing::make_fault(500));
  set_playing(true);
  run_ticks(4);
  EXPECT_EQ(heartbeats_sent(), 2);
  EXPECT_EQ(stop_playback_reports(), 0);
}

TEST_F(Heartbeat, NothingIsSentAfterLogout) {
  set_playing(true);
  run_ticks(2);
  const int before = heartbeats_sent();
  clock_->drive_while([] { EXPECT_EQ(crateway_logout(kSlot), CRATEWAY_OK); });
  // The deck's reader went with the user's track store: its reports reach nothing now.
  EXPECT_EQ(crateway_reportPosition(kSlot, kTrack, position_ + 100), -1);
  set_playing(false);
  run_ticks(4);
  EXPECT_EQ(heartbeats_sent(), before);
}

}  // namespace
}  // namespace crateway
