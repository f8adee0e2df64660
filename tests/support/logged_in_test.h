// LoggedInTest: a LiveServiceTest whose slot is logged in, through the C entry points, as the
// test's own user before the test runs (with the service's request log cleared after the
// login), and shut down after it. With TestClock::driven the driven clock is installed before
// the login, for tests of timing rules; closes and logouts then move it on while they wait for
// the library's threads.
//
// Everything runs on the test's thread; the recorder's callbacks arrive on library threads.
#ifndef CRATEWAY_TESTS_SUPPORT_LOGGED_IN_TEST_H
#define CRATEWAY_TESTS_SUPPORT_LOGGED_IN_TEST_H

#include <cstdint>
#include <functional>
#include <memory>

#include "support/live_service_test.h"
#include "support/manual_clock.h"

namespace crateway::testing {

enum class TestClock { system, driven };

class LoggedInTest : public LiveServiceTest {
 protected:
  explicit LoggedInTest(int32_t slot, TestClock clock = TestClock::system);

  void SetUp() override;
  void TearDown() override;

  // The driven clock; only for a fixture made with TestClock::driven.
  ManualClock& clock() { return **driven_clock_; }

  // A close and a logout wait for the events thread, which sleeps on the process clock.
  void close_slot(int32_t slot);
  void log_out(int32_t slot);

  const int32_t slot_;

 private:
  // Runs call, moving the driven clock on meanwhile when there is one.
  void while_time_passes(const std::function<void()>& call);

  std::unique_ptr<ManualClockScope> driven_clock_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_LOGGED_IN_TEST_H
