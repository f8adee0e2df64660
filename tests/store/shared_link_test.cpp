// The link that the decks share, against the reference service: while a deck that plays is short
// of audio, the download of a track nobody plays (a preload, a locker addition) waits, and it
// goes on to its end once the deck has the high mark ahead, or once the deck stops playing,
// with the receive of a held fetch paused in libcurl and its connection kept.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace crateway::testing {
namespace {

using namespace std::chrono_literals;

// 10 MB of 250 s: 40 000 bytes of audio a second.
constexpr int64_t kDeckTrack = devservice::kFirstBenchDeckTrack;
constexpr int64_t kDeckBytesPerSecond = 40'000;
constexpr int64_t kOther = StoreFixture::kTrack;

struct HeldCase {
  const char* name;
  bool locker;  // a locker addition, else a preload opened on another deck
};

class SharedLink : public StoreFixture, public ::testing::WithParamInterface<HeldCase> {
 protected:
  // Starts the download of the track nobody plays.
  void start_other() {
    if (GetParam().locker) {
      ASSERT_TRUE(store().add_to_locker(kOther, events_.notification(kOther)));
    } else {
      other_ = store().open(kOther, events_.notification(kOther));
      ASSERT_NE(other_, nullptr);
    }
  }

  std::shared_ptr<AssetReader> other_;
};

TEST_P(SharedLink, WaitsWhileADeckIsShortAndEndsOnceTheDeckIsWellAhead) {
  make_store();
  service().set_audio_rate(2'000'000);  // the deck gains 50 s of audio a second
  const std::shared_ptr<AssetReader> deck =
      store().open(kDeckTrack, events_.notification(kDeckTrack));
  ASSERT_NE(deck, nullptr);
  store().report_position(deck->handle(), 0);  // it plays, and waits for its first bytes
  // What the deck could read when the other track's first bytes arrived.
  std::atomic<int64_t> deck_readable_then{-1};
  events_.set_probe([&](const TrackEvent& event) {
    int64_t unset = -1;
    if (event.track_id == kOther && event.code == 1 && event.available > 0) {
      deck_readable_then.compare_exchange_strong(unset, deck->available());
    }
  });
  const size_t seen = events_.size();
  ASSERT_NO_FATAL_FAILURE(start_other());

  // The deck reports on as a playing deck does, from where it stands.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (deck_readable_then.load() < 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(50ms);
    store().report_position(deck->handle(), 0);
  }
  events_.set_probe(nullptr);
  service().set_audio_rate(0);
  ASSERT_GE(deck_readable_then.load(), 0) << "the other track never got a byte";
  // Released at 30 s ahead; a byte readable lags 32 KiB behind the arrived ones.
  EXPECT_GE(deck_readable_then.load(), 25 * kDeckBytesPerSecond)
      << "the other track got bytes while the deck was short";

  const auto end = events_.wait_for_end(kOther, seen);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(end->available, devservice::DevService::audio_length(kOther));
  EXPECT_EQ(store().is_in_locker(kOther), GetParam().locker);
}

TEST_P(SharedLink, ADeckThatStopsPlayingHoldsNothingBack) {
  drive_clock();
  make_store();
  service().set_audio_rate(20'000);  // slower than the deck plays: it never gets ahead
  const std::shared_ptr<AssetReader> deck =
      store().open(kDeckTrack, events_.notification(kDeckTrack));
  ASSERT_NE(deck, nullptr);
  store().report_position(deck->handle(), 0);
  const size_t seen = events_.size();
  ASSERT_NO_FATAL_FAILURE(start_other());
  // The deck is short for good (held_load_test shows on scripted answers that the other track
  // waits meanwhile). No report and no read for the play window: the deck stopped.
  clock().advance(PlayGauge::kPlayWindowMs + 1);
  store().review_plays();
  service().set_audio_rate(0);
  const auto end = events_.wait_for_end(kOther, seen);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(store().is_in_locker(kOther), GetParam().locker);
}

const HeldCase kHeld[] = {{"Preload", false}, {"LockerAddition", true}};

INSTANTIATE_TEST_SUITE_P(Kinds, SharedLink, ::testing::ValuesIn(kHeld),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crateway::testing
