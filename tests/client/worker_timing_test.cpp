// The worker's timing rules on the driven clock, with the library's threads asleep between
// them: the list refresh once a minute, a released reader's idle close ten seconds on, and no
// wake-up of any library thread in between beyond the few those rules need.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "support/client_idle.h"
#include "support/logged_in_test.h"
#include "support/manual_clock.h"

namespace crateway::testing {
namespace {

constexpr int32_t kSlot = 2;
constexpr uint64_t kSecond = 1000;
constexpr const char* kListPath = "/v4/my/playlists/";

class WorkerTiming : public LoggedInTest {
 protected:
  WorkerTiming() : LoggedInTest(kSlot, TestClock::driven) {}

  void TearDown() override {
    LoggedInTest::TearDown();
    clock().advance(kSecond);
    clock().settle();
  }

  // One second of driven time, and the requests it made answered.
  void second() {
    clock().advance(kSecond);
    ASSERT_TRUE(clock().settle());
    ASSERT_TRUE(wait_until_idle(kSlot)) << "requests still in flight";
    ASSERT_TRUE(clock().settle());
  }

  static int list_refreshes() {
    int count = 0;
    for (const auto& request : service().requests()) {
      count += request.path == kListPath && request.query == "per_page=100";
    }
    return count;
  }

  int32_t read_some(crateway_reader* reader) {
    uint8_t buffer[64];
    uint8_t end_flag = 0;
    return crateway_readtrack(kSlot, reader, buffer, 0, sizeof buffer, &end_flag);
  }
};

TEST_F(WorkerTiming, AnIdleClientWakesForTheMinutesListRefreshAndLittleElse) {
  // The first minute's refresh fetches the user's playlists; from then on nothing changes.
  for (int s = 0; s < 60; ++s) {
    ASSERT_NO_FATAL_FAILURE(second());
  }
  ASSERT_EQ(list_refreshes(), 1);
  const uint64_t before = clock().wakeups();
  std::vector<int> refreshed_at;
  for (int s = 1; s <= 120; ++s) {
    const int refreshes = list_refreshes();
    ASSERT_NO_FATAL_FAILURE(second());
    if (list_refreshes() != refreshes) {
      refreshed_at.push_back(s);
    }
  }
  ASSERT_EQ(refreshed_at.size(), 2u);
  EXPECT_EQ(refreshed_at[1] - refreshed_at[0], 60);
  // A few per refresh: its tick, the wake of the stored list, the upkeep's fetch of a stale
  // copy and its look at the folder after. A thread on a timer would wake 120 times here.
  EXPECT_LE(clock().wakeups() - before, 12u);
}

TEST_F(WorkerTiming, AReleasedReaderIsClosedTenSecondsOnWithoutATickInBetween) {
  constexpr int64_t kTrack = devservice::kFirstCatalogTrack + 21;
  crateway_reader* reader = crateway_opentrack(kSlot, kTrack, nullptr);
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(recorder().wait_track(
      [](const harness::TrackEvent& e) { return e.code == CRATEWAY_LOAD_COMPLETE; }));
  ASSERT_TRUE(clock().settle());
  crateway_closetrack(kSlot, reader);  // the idle rule's reference is left
  ASSERT_TRUE(clock().settle());
  const uint64_t before = clock().wakeups();

  // Ten seconds after its last use the reader is still open; by the tick after, it is closed.
  clock().advance(10 * kSecond);
  ASSERT_TRUE(clock().settle());
  EXPECT_GT(read_some(reader), 0);
  clock().advance(kSecond + 1);
  ASSERT_TRUE(clock().settle());
  EXPECT_EQ(read_some(reader), -1);
  // The worker woke for the close (and perhaps once for the cycle's last tick), and the
  // closed reader's event woke the upload thread; the analytics thread slept throughout.
  EXPECT_LE(clock().wakeups() - before, 4u);
}

}  // namespace
}  // namespace crateway::testing
