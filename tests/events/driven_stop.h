// Stopping a play-event thread that sleeps on the driven clock: the stop runs on a helper
// thread while the test's thread moves the clock on, one sleep interval at a time, until the
// stop has returned. Used by the analytics and upload tests.
#ifndef CRATEWAY_TESTS_EVENTS_DRIVEN_STOP_H
#define CRATEWAY_TESTS_EVENTS_DRIVEN_STOP_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>

#include "os/i_thread.h"
#include "support/manual_clock.h"

namespace crateway::testing {

// Rethrows what stop() threw.
inline void stop_on_driven_clock(IThread& thread, ManualClock& clock, uint64_t step_ms) {
  std::atomic<bool> stopped{false};
  std::exception_ptr failure;
  std::thread stopper([&] {
    try {
      thread.stop();
    } catch (...) {
      failure = std::current_exception();
    }
    stopped = true;
  });
  while (!stopped) {
    clock.advance(step_ms);
    clock.settle();
    // Real time for a request thread whose answer the stop waits for.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stopper.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_EVENTS_DRIVEN_STOP_H
