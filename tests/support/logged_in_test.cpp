// The logged-in fixture: see logged_in_test.h.
#include "support/logged_in_test.h"

#include "crateway/crateway.h"

namespace crateway::testing {

LoggedInTest::LoggedInTest(int32_t slot, TestClock clock)
    : slot_(slot),
      driven_clock_(clock == TestClock::driven ? std::make_unique<ManualClockScope>() : nullptr) {}

void LoggedInTest::SetUp() {
  LiveServiceTest::SetUp();
  // A failed login skips the test body, but GoogleTest still calls TearDown, so the slot is closed
  // either way.
  ASSERT_TRUE(live().log_in(slot_, data_.path(), user_));
  service().clear_requests();
}

void LoggedInTest::TearDown() {
  // Faults are cleared first, so that the close does not run against them.
  LiveServiceTest::TearDown();
  close_slot(slot_);
}

void LoggedInTest::close_slot(int32_t slot) {
  while_time_passes([slot] { crateway_close(slot); });
}

void LoggedInTest::log_out(int32_t slot) {
  while_time_passes([slot] { EXPECT_EQ(crateway_logout(slot), CRATEWAY_OK); });
}

// With a driven clock, call runs on a helper thread while this thread advances time.
void LoggedInTest::while_time_passes(const std::function<void()>& call) {
  if (driven_clock_) {
    clock().drive_while(call);
  } else {
    call();
  }
}

}  // namespace crateway::testing
