// IThread's misuse errors, which must be the standard library's own.
#include <system_error>

#include <gtest/gtest.h>

#include "os/i_thread.h"
#include "support/sanitizers.h"

namespace crateway {
namespace {

class Idle final : public IThread {
  void run() override {}
};

// Stops itself from its own body and keeps what that raised.
class SelfStopping final : public IThread {
 public:
  std::error_code raised;

 private:
  void run() override {
    try {
      stop();
    } catch (const std::system_error& error) {
      raised = error.code();
    }
  }
};

TEST(Thread, StoppingANeverStartedThreadRaisesInvalidArgument) {
  Idle thread;
  try {
    thread.stop();
    FAIL() << "stop() returned";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::invalid_argument);
  }
}

TEST(Thread, StoppingFromTheThreadItselfRaisesDeadlock) {
#if CRATEWAY_TEST_UNDER_TSAN
  // ThreadSanitizer's pthread_join interceptor records a thread's failed join of itself as a
  // join, and the owner's real join then trips the runtime's own check.
  GTEST_SKIP() << "a thread joining itself confuses ThreadSanitizer's runtime";
#endif
  SelfStopping thread;
  thread.start("cw0-test");
  thread.stop();
  EXPECT_EQ(thread.raised, std::errc::resource_deadlock_would_occur);
}

}  // namespace
}  // namespace crateway
