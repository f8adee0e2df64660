// The analytics thread on the driven clock: reports are matched to the play record of their
// reader, a track's metadata row gives the heatmap, and heartbeat_active follows the last
// counted step.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "driven_stop.h"
#include "events/analytics_thread.h"
#include "support/library_fixture.h"
#include "support/manual_clock.h"

namespace crateway {
namespace {

constexpr uint32_t kSleepMs = 100;
constexpr int64_t kTrackWithRow = 1001;
constexpr int64_t kTrackWithoutRow = 77;

class AnalyticsThreadTest : public testing::LibraryFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(save(kTrackWithRow, ""));  // 180 000 ms, "hq"
    log_.take();
    // The writers must start again where the new thread starts reading.
    client_.play.positions.counter = 1234;
    thread_ = std::make_unique<AnalyticsThread>(log_.logger(), details_.rows(), client_.lock,
                                                client_.play, kSleepMs);
    thread_->start("cw0-analytics");
    ASSERT_TRUE(clock_->settle(1));
  }

  void TearDown() override { testing::stop_on_driven_clock(*thread_, *clock_, kSleepMs); }

  // The record the library makes when a reader is opened.
  TrackPlayEvent& open(ReaderHandle reader, int64_t track_id) {
    auto record = std::make_unique<TrackPlayEvent>();
    record->track_id = track_id;
    record->reader = reader;
    const ClientLock held(client_.lock.mutex);
    return *client_.play.records.emplace_back(std::move(record));
  }

  // Queues a position as crateway_reportPosition does.
  void report(ReaderHandle reader, int32_t position_ms) {
    PositionRing& ring = client_.play.positions;
    ASSERT_EQ(ring.records[ring.counter.load() % kPositionQueueSize].position.load(), -1);
    ring.queue(reader, position_ms);
  }

  // One turn of the thread: it drains what was queued and sleeps again.
  void turn() {
    clock_->advance(kSleepMs);
    ASSERT_TRUE(clock_->settle(1));
  }

  testing::ManualClockScope clock_;
  ClientState client_;
  std::unique_ptr<AnalyticsThread> thread_;
  const ReaderHandle reader_a_ = static_cast<ReaderHandle>(1);
  const ReaderHandle reader_b_ = static_cast<ReaderHandle>(2);
};

TEST_F(AnalyticsThreadTest, ReportsOfAReaderWithoutRecordAreDropped) {
  TrackPlayEvent& record = open(reader_a_, kTrackWithRow);
  report(reader_b_, 0);
  report(reader_b_, 100);
  report(reader_a_, 0);
  report(reader_a_, 100);
  turn();

  EXPECT_EQ(record.counted, 1);
  ASSERT_NE(record.heatmap, nullptr);
  EXPECT_EQ(record.bucket_count, 1801);
  EXPECT_EQ(record.heatmap[0], 1u);
  EXPECT_EQ(record.stream_quality, "hq");
  EXPECT_EQ(log_.take(), std::vector<std::string>{"debug Allocating TrackPlayEvent for 1001."});
  for (size_t index = 0; index < 4; ++index) {
    EXPECT_EQ(client_.play.positions.records[index].position.load(), -1) << "ring record " << index;
  }
}

TEST_F(AnalyticsThreadTest, ATrackWithoutMetadataRowNeverGetsAHeatmap) {
  TrackPlayEvent& record = open(reader_a_, kTrackWithoutRow);
  for (const int32_t position : {0, 100, 200}) {
    report(reader_a_, position);
  }
  turn();

  EXPECT_EQ(record.heatmap, nullptr);
  EXPECT_EQ(record.counted, 0);
  EXPECT_NE(record.play_timestamp, 0);
  EXPECT_EQ(log_.take(), std::vector<std::string>(3, "debug Allocating TrackPlayEvent for 77."));
}

TEST_F(AnalyticsThreadTest, HeartbeatIsActiveWhileStepsCountAndEndsWhenTheLastIsTwoSecondsOld) {
  open(reader_a_, kTrackWithRow);
  EXPECT_FALSE(client_.play.heartbeat_active);
  // Three seconds of play, one report per turn; the driven clock starts on a whole second.
  int32_t position = 0;
  for (int step = 0; step < 30; ++step) {
    report(reader_a_, position += 100);
    turn();
    EXPECT_TRUE(client_.play.heartbeat_active) << "after step " << step;
  }
  // The last step counted at 3.0 s (its turn ran at 3.0 s); silence from then on.
  ASSERT_TRUE(clock_->advance_in_steps(1900, kSleepMs, 1));
  EXPECT_TRUE(client_.play.heartbeat_active) << "1.9 s after the last step";
  turn();
  EXPECT_FALSE(client_.play.heartbeat_active) << "2 s after the last step";
}

TEST_F(AnalyticsThreadTest, AfterAnIdleSpellTheFirstReportWakesTheThreadWithOneCall) {
  TrackPlayEvent& record = open(reader_a_, kTrackWithRow);
  const os::WakeSignal& woken = client_.play.positions.reports_waiting;
  const uint32_t calls = woken.generation();
  // No driven time passes: only the reports can wake the thread.
  for (const int32_t position : {0, 100, 200}) {
    report(reader_a_, position);
  }
  ASSERT_TRUE(clock_->settle(1));
  EXPECT_EQ(woken.generation() - calls, 1u) << "one wake-up call for the idle spell";
  turn();
  EXPECT_EQ(record.counted, 2);

  // Play stops: once the heartbeat window has closed the thread sleeps without a timer.
  ASSERT_TRUE(clock_->advance_in_steps(3000, kSleepMs, 1));
  EXPECT_FALSE(client_.play.heartbeat_active);
  const uint64_t wakeups = clock_->wakeups();
  clock_->advance(60 * 1000);
  ASSERT_TRUE(clock_->settle(1));
  EXPECT_EQ(clock_->wakeups(), wakeups) << "asleep while nothing is reported";

  report(reader_a_, 300);
  ASSERT_TRUE(clock_->settle(1));
  EXPECT_EQ(woken.generation() - calls, 2u) << "one more for the new spell";
  const PositionRing& ring = client_.play.positions;
  EXPECT_EQ(ring.records[(ring.counter.load() - 1) % kPositionQueueSize].position.load(), -1)
      << "the report was taken at once";
}

TEST_F(AnalyticsThreadTest, TakeRecordTakesOutTheRecordOfThatReaderOnly) {
  open(reader_a_, kTrackWithRow);
  open(reader_b_, kTrackWithoutRow);

  EXPECT_EQ(thread_->take_record(ReaderHandle::none), nullptr);
  const std::unique_ptr<TrackPlayEvent> taken = thread_->take_record(reader_b_);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->track_id, kTrackWithoutRow);
  EXPECT_EQ(thread_->take_record(reader_b_), nullptr);
  ASSERT_EQ(client_.play.records.size(), 1u);
  EXPECT_EQ(client_.play.records.front()->reader, reader_a_);
}

}  // namespace
}  // namespace crateway
