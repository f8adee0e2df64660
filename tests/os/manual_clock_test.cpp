// The driven clock is the base of every timing test, so its own behaviour is checked here.
#include "support/manual_clock.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace crateway::testing {
namespace {

TEST(ManualClock, SleepersWakeOnlyWhenTimeIsAdvancedFarEnough) {
  ManualClockScope clock;
  std::atomic<int> ticks{0};
  std::atomic<bool> stop{false};
  std::thread sleeper([&] {
    while (!stop) {
      os::clock().sleep_ms(1000);
      ++ticks;
    }
  });
  ASSERT_TRUE(clock->settle(1));
  clock->advance(999);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(ticks, 0);
  clock->advance(1);
  ASSERT_TRUE(clock->settle(1));
  EXPECT_EQ(ticks, 1);
  ASSERT_TRUE(clock->advance_in_steps(5000, 1000, 1));
  EXPECT_EQ(ticks, 6);
  stop = true;
  clock->advance(1000);
  sleeper.join();
}

TEST(ManualClock, WallSecondsFollowTheDrivenTime) {
  ManualClockScope clock;
  const int64_t start = os::clock().wall_seconds();
  const uint64_t start_ms = os::clock().monotonic_ms();
  clock->advance(2500);
  EXPECT_EQ(os::clock().wall_seconds(), start + 2);
  EXPECT_EQ(os::clock().monotonic_ms(), start_ms + 2500u);
}

// A pause is a sleep that its break can end early: on the driven clock and on the system clock
// alike, the break ends it at once whatever time remains, and a break that ended before the
// pause began keeps it from waiting at all.
TEST(PauseBreak, PauseOnTheDrivenClockEndsWithItsTimeOrWithItsBreak) {
  ManualClockScope clock;
  os::PauseBreak unbroken;
  auto whole = std::async(std::launch::async, [&] { return os::clock().pause_ms(500, unbroken); });
  ASSERT_TRUE(clock->settle(1));
  clock->advance(499);
  ASSERT_TRUE(clock->settle(1)) << "still pausing one millisecond short of its time";
  clock->advance(1);
  EXPECT_TRUE(whole.get());

  os::PauseBreak pause_break;
  auto broken =
      std::async(std::launch::async, [&] { return os::clock().pause_ms(4000, pause_break); });
  ASSERT_TRUE(clock->settle(1));
  pause_break.end();
  EXPECT_FALSE(broken.get()) << "the break ends the pause without time passing";
  EXPECT_TRUE(clock->settle(0));
  EXPECT_FALSE(os::clock().pause_ms(4000, pause_break)) << "an ended break ends later pauses";
}

TEST(PauseBreak, PauseOnTheSystemClockEndsAtOnceWithItsBreak) {
  os::PauseBreak pause_break;
  auto pause =
      std::async(std::launch::async, [&] { return os::clock().pause_ms(600000, pause_break); });
  // Whether the break comes before or after the pause begins, the pause must not wait it out.
  pause_break.end();
  ASSERT_EQ(pause.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(pause.get());
  EXPECT_TRUE(os::clock().pause_ms(1, *std::make_unique<os::PauseBreak>()));
}

}  // namespace
}  // namespace crateway::testing
