// The driven clock is the base of every timing test, so its own behaviour is checked here.
#include "support/manual_clock.h"

#include <atomic>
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
  clock->advance(2500);
  EXPECT_EQ(os::clock().wall_seconds(), start + 2);
  EXPECT_EQ(os::clock().monotonic_ms(), 1000000u + 2500u);
}

}  // namespace
}  // namespace crateway::testing
