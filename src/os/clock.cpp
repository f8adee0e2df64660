// System clock, the process-wide clock pointer that tests may replace, and the breaks and
// signals that end waits early. Pauses of the system clock wait on one condition of the
// process: a break that ends wakes them all, and each looks at its own break (there are a few
// at most, one per download waiting to resume). Waits for work block on their signal's word
// with a futex, so that raising a signal takes no lock: a host's audio thread may raise one.
#include "os/clock.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace crateway::os {
namespace {

uint64_t monotonic_now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// std::atomic<uint32_t> is a plain 32-bit word on Linux, which is what the futex calls take.
uint32_t* futex_word(WakeSignal& signal) {
  return reinterpret_cast<uint32_t*>(&signal.word());
}

class SystemClock final : public Clock {
 public:
  uint64_t monotonic_ms() override { return monotonic_now_ms(); }

  int64_t wall_seconds() override { return static_cast<int64_t>(std::time(nullptr)); }

  void sleep_ms(uint32_t ms) override {
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // Restart after signals so a sleep is never cut short by the host's signal handlers.
    while (nanosleep(&remaining, &remaining) != 0) {
    }
  }

  bool pause_ms(uint32_t ms, const PauseBreak& pause_break) override {
    std::unique_lock<std::mutex> lock(pauses_mutex_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return !pauses_.wait_until(lock, end, [&pause_break] { return pause_break.ended(); });
  }

  void wake_pauses() override {
    // Taken so that a pause between its look at the break and its wait cannot miss the wake.
    const std::lock_guard<std::mutex> lock(pauses_mutex_);
    pauses_.notify_all();
  }

  bool wait_ms(uint32_t ms, WakeSignal& signal, uint32_t seen) override {
    const uint64_t end = monotonic_now_ms() + ms;
    while (signal.generation() == seen) {
      timespec limit{};
      timespec* timeout = nullptr;
      if (ms != kWaitForever) {
        const uint64_t now = monotonic_now_ms();
        if (now >= end) {
          return true;
        }
        const uint64_t left = end - now;
        limit = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        timeout = &limit;
      }
      // Returns at once when the word moved on since `seen`; signals and spurious wake-ups
      // simply loop.
      (void)syscall(SYS_futex, futex_word(signal), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
    }
    return false;
  }

  void wake(WakeSignal& signal) noexcept override {
    (void)syscall(SYS_futex, futex_word(signal), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }

 private:
  std::mutex pauses_mutex_;
  std::condition_variable pauses_;
};

SystemClock system_clock;
std::atomic<Clock*> current_clock{&system_clock};

}  // namespace

void PauseBreak::end() {
  ended_.store(true, std::memory_order_release);
  clock().wake_pauses();
}

void WakeSignal::raise() noexcept {
  generation_.fetch_add(1);
  clock().wake(*this);
}

Clock& clock() {
  return *current_clock.load(std::memory_order_acquire);
}

void set_clock(Clock* replacement) {
  current_clock.store(replacement ? replacement : &system_clock, std::memory_order_release);
}

}  // namespace crateway::os
