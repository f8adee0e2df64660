// The load budget: only progress refills the attempts, start-overs and bytes are never
// refilled, and the stall window spans every fetch of the load.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "download/load_budget.h"

namespace crateway::testing {
namespace {

TEST(LoadBudgetAttempts, PausesGrowAndOnlyProgressRefillsThem) {
  LoadBudget budget(0);
  budget.received(0, 1 << 20);
  for (const uint32_t pause : {500u, 1000u, 2000u, 4000u}) {
    EXPECT_EQ(budget.attempt_failed(100), std::optional<uint32_t>(pause));
  }
  EXPECT_EQ(budget.attempt_failed(100), std::nullopt);
  budget.progressed();
  EXPECT_EQ(budget.attempt_failed(100), std::optional<uint32_t>(500u));
}

TEST(LoadBudgetStartOvers, AreTwoForTheWholeLoad) {
  LoadBudget budget(0);
  budget.progressed();
  EXPECT_TRUE(budget.start_over());
  budget.progressed();
  EXPECT_TRUE(budget.start_over());
  budget.progressed();
  EXPECT_FALSE(budget.start_over());
}

TEST(LoadBudgetBytes, AboutThreeTimesTheTrackInAll) {
  LoadBudget budget(0);
  const uint64_t length = 1 << 20;
  budget.received(0, 3 * length + LoadBudget::kSpareBytes);
  EXPECT_FALSE(budget.over_received(length));
  budget.received(0, 1);
  EXPECT_TRUE(budget.over_received(length));
  EXPECT_FALSE(budget.over_received(0)) << "a track of no known length has no such limit";
}

TEST(LoadBudgetStall, CountsEveryFetchOfTheLoadInOneWindow) {
  // 600 bytes a second, over fetches that each start a window of their own.
  LoadBudget trickle(0);
  for (uint64_t ms = 0; ms < 19000; ms += 1000) {
    trickle.received(ms, 600);
    EXPECT_FALSE(trickle.stalled(ms)) << "a load younger than the window never stalls";
  }
  trickle.received(20000, 600);
  EXPECT_TRUE(trickle.stalled(20000));
  EXPECT_EQ(trickle.attempt_failed(20000), std::nullopt) << "a stalled load is not resumed";

  LoadBudget slow(0);
  for (uint64_t ms = 0; ms <= 60000; ms += 1000) {
    slow.received(ms, 1000);
    EXPECT_FALSE(slow.stalled(ms)) << ms;
  }
  EXPECT_TRUE(slow.stalled(81000)) << "nothing for 20 s";
}

TEST(LoadBudgetStall, TimeHeldForAPlayingDeckIsNoStall) {
  LoadBudget budget(0);
  budget.received(0, 1 << 20);
  budget.held_until(60000);  // nothing arrived while the load was held
  EXPECT_EQ(budget.attempt_failed(60000), std::optional<uint32_t>(500u));
  EXPECT_FALSE(budget.stalled(79999));
  EXPECT_TRUE(budget.stalled(80000)) << "the window counts from the end of the hold";
}

TEST(LoadBudgetStall, ATrickleIsCaughtWhileItArrivesButNotOneArrivalAfterASilence) {
  LoadBudget trickle(0);
  for (uint64_t ms = 0; ms < 20000; ms += 500) {
    trickle.received(ms, 300);
    EXPECT_FALSE(trickle.trickles(ms));
  }
  trickle.received(20000, 300);
  EXPECT_TRUE(trickle.trickles(20000));

  // Plenty arrived, then the clock jumped: small arrivals after it are no trickle until they
  // have gone on for a whole window.
  LoadBudget jumped(0);
  jumped.received(0, 1 << 20);
  for (uint64_t ms = 60000; ms < 80000; ms += 1000) {
    jumped.received(ms, 100);
    EXPECT_FALSE(jumped.trickles(ms)) << ms;
  }
  jumped.received(80000, 100);
  EXPECT_TRUE(jumped.trickles(80000));
}

}  // namespace
}  // namespace crateway::testing
