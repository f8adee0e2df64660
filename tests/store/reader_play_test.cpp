// Where a reader's deck plays and what it tells the link arbiter: a deck that reports positions
// plays there, one that only reads plays where it reads, and one that has done neither for the
// play window plays no more; its margin is the audio readable ahead of that position, in
// seconds at the track's own rate, and a track readable to its end never makes a deck short.
#include <cstdint>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "net/link_arbiter.h"
#include "net/transfer_class.h"
#include "store/play_gauge.h"
#include "store/reader_play.h"

namespace crateway::testing {
namespace {

// 10 MB of 250 s: 40 000 bytes a second.
const TrackPace kPace{10'000'000, 250'000};
constexpr uint64_t kStart = 1'000'000;

TEST(PlayGauge, PlaysWhereItReportsElseWhereItReadsUntilTheWindowPasses) {
  PlayGauge gauge;
  EXPECT_FALSE(gauge.play_position(kStart, kPace)) << "a reader that did nothing plays not";

  gauge.note_read(123'456, kStart);
  EXPECT_EQ(gauge.play_position(kStart + 1000, kPace), 123'456u);

  gauge.note_position(2000, kStart + 1000);  // 2 s into the track, read ahead of it
  EXPECT_EQ(gauge.play_position(kStart + 1000, kPace), 80'000u);
  gauge.note_position(-1, kStart + 1500);  // a negative position is no report
  EXPECT_EQ(gauge.play_position(kStart + 1500, kPace), 80'000u);

  const uint64_t window = PlayGauge::kPlayWindowMs;
  EXPECT_EQ(gauge.play_position(kStart + 1000 + window, kPace), 80'000u);
  gauge.note_read(500'000, kStart + 2000);
  EXPECT_EQ(gauge.play_position(kStart + 1001 + window, kPace), 500'000u)
      << "reports stopped: the deck counts by its reads";
  EXPECT_FALSE(gauge.play_position(kStart + 2001 + window, kPace)) << "it stopped";
}

TEST(TrackPace, FallsBackToTheRateOf320KbitWithoutDuration) {
  EXPECT_DOUBLE_EQ(kPace.bytes_per_second(), 40'000);
  EXPECT_DOUBLE_EQ((TrackPace{10'000'000, 0}).bytes_per_second(), 40'000);
  EXPECT_NEAR((TrackPace{10'000'000, 56'689}).bytes_per_second(), 176'401.1, 0.1);
  EXPECT_EQ((TrackPace{0, 0}).bytes_at(1500), 60'000u);
}

class ReaderPlayTest : public ::testing::Test {
 protected:
  const std::shared_ptr<net::LinkArbiter> arbiter_ = std::make_shared<net::LinkArbiter>();
  const std::shared_ptr<net::TransferClass> deck_track_ =
      std::make_shared<net::TransferClass>(arbiter_);
  const std::shared_ptr<net::TransferClass> preload_ =
      std::make_shared<net::TransferClass>(arbiter_);
};

TEST_F(ReaderPlayTest, PreloadsHeldWhileTheDeckIsShortAndReleasedAboveTheHighMark) {
  auto reader = std::make_unique<ReaderPlay>(arbiter_, deck_track_);
  reader->review(std::nullopt, 0, kPace);
  EXPECT_FALSE(deck_track_->playing());
  EXPECT_FALSE(preload_->held());

  reader->review(0, 0, kPace);  // plays, and waits for its first bytes
  EXPECT_TRUE(deck_track_->playing());
  EXPECT_FALSE(deck_track_->held()) << "the playing deck's own track is never held";
  EXPECT_TRUE(preload_->held());

  reader->review(40'000, 40'000 * 25, kPace);  // 25 s ahead: between the marks
  EXPECT_TRUE(preload_->held());
  reader->review(80'000, 40'000 * 31, kPace);
  EXPECT_FALSE(preload_->held());
  reader->review(120'000, 40'000 * 19, kPace);
  EXPECT_TRUE(preload_->held());

  reader->review(9'000'000, 1'000'000, kPace);  // the rest of the track is there
  EXPECT_FALSE(preload_->held());
  reader->review(0, 0, kPace);
  EXPECT_TRUE(preload_->held()) << "a jump back to where nothing is yet";

  reader.reset();  // the reader closes
  EXPECT_FALSE(preload_->held());
  EXPECT_FALSE(deck_track_->playing());
}

TEST_F(ReaderPlayTest, ADeckThatStopsPlayingNoLongerHoldsAnything) {
  ReaderPlay first(arbiter_, deck_track_);
  ReaderPlay second(arbiter_, deck_track_);  // two decks on one track
  first.review(0, 40'000, kPace);
  second.review(0, 40'000 * 40, kPace);
  EXPECT_TRUE(preload_->held());

  first.review(std::nullopt, 0, kPace);
  EXPECT_FALSE(first.plays());
  EXPECT_FALSE(preload_->held());
  EXPECT_TRUE(deck_track_->playing()) << "the other deck plays on";
  second.review(std::nullopt, 0, kPace);
  EXPECT_FALSE(deck_track_->playing());
}

}  // namespace
}  // namespace crateway::testing
