// A clock that tests drive: time stands still until advance(), and every library thread that
// sleeps or pauses through the process clock waits for the driven time (a pause also ends when
// its break does). Installed for the lifetime of the
// object (ManualClockScope), so the timing rules of the library are checked without sleeping.
#ifndef CRATEWAY_TESTS_SUPPORT_MANUAL_CLOCK_H
#define CRATEWAY_TESTS_SUPPORT_MANUAL_CLOCK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "os/clock.h"

namespace crateway::testing {

class ManualClock final : public os::Clock {
 public:
  explicit ManualClock(uint64_t start_ms = 1000000, int64_t start_wall_seconds = 1798761600);
  // Lets every sleeper go and waits until none is left inside sleep_ms.
  ~ManualClock() override;

  uint64_t monotonic_ms() override;
  int64_t wall_seconds() override;
  void sleep_ms(uint32_t ms) override;
  bool pause_ms(uint32_t ms, const os::PauseBreak& pause_break) override;
  void wake_pauses() override;
  bool wait_ms(uint32_t ms, os::WakeSignal& signal, uint32_t seen) override;
  void wake(os::WakeSignal& signal) noexcept override;
  void waiting_for_others() override;

  // Moves time forward and wakes the sleepers whose time has come.
  void advance(uint64_t ms);

  // Waits (real time, bounded) until every thread woken by advance() has gone back to sleep or
  // ended, and at least `sleepers` threads sleep or pause. False on time-out.
  bool settle(int sleepers = 0, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // advance() in steps of step_ms, settling after each, so periodic threads run every turn.
  bool advance_in_steps(uint64_t total_ms, uint64_t step_ms, int sleepers = 0);

  int sleepers() const;
  // Whether that thread waits inside sleep_ms or pause_ms now.
  bool is_sleeping(std::thread::id thread) const;

  // How many waits (sleeps, pauses, waits for work) have ended since the clock was made: the
  // wake-ups of the library's threads, which a quiet library keeps few.
  uint64_t wakeups() const;

  // Runs call on a helper thread and moves time on in steps until it returns: for calls that
  // wait for threads sleeping on this clock (a logout or close joining the events thread).
  void drive_while(const std::function<void()>& call, uint64_t step_ms = 20);

  bool settled_locked(int sleepers) const;

 private:
  friend struct AwakeTracker;
  void thread_exiting_awake();
  // What ends a wait early besides the driven time: a pause's break, or a signal raised past
  // the generation the waiter saw.
  struct Early {
    const os::PauseBreak* pause_break = nullptr;
    const os::WakeSignal* signal = nullptr;
    uint32_t seen = 0;
    bool ended() const {
      return (pause_break != nullptr && pause_break->ended()) ||
             (signal != nullptr && signal->generation() != seen);
    }
  };
  // Waits for ms of driven time, or until early ends; true when the whole time passed.
  bool wait_driven(uint32_t ms, Early early);
  // The calling thread, if advance() woke it, no longer counts as awake. REQUIRES: mutex_ held.
  void stop_counting_awake_locked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t now_ms_;
  int64_t wall_base_seconds_;
  uint64_t wall_base_ms_;
  std::multiset<uint64_t> deadlines_;        // of the threads inside sleep_ms, pause_ms and wait_ms
  std::multiset<std::thread::id> sleeping_;  // those threads
  // What may end those waits early: a waiter whose wait has ended is due, as one whose deadline
  // has come is, so settle() waits for it too.
  std::multiset<const Early*> early_ends_;
  bool released_ = false;
  int awake_after_wake_ = 0;  // threads woken by advance() that have not slept again
  uint64_t wakeups_ = 0;
};

// Installs a ManualClock for a scope and restores the system clock afterwards. Each scope's
// clock starts where the previous one of the process ended: what the plug-in keeps for the
// whole process (the link arbiter's last release, say) was stamped on the earlier clock, and a
// process clock never goes back.
class ManualClockScope {
 public:
  ManualClockScope() : clock_(first_unused_ms().load()) { os::set_clock(&clock_); }
  ~ManualClockScope() {
    os::set_clock(nullptr);
    first_unused_ms().store(clock_.monotonic_ms() + 1);
  }
  ManualClock& operator*() { return clock_; }
  ManualClock* operator->() { return &clock_; }

 private:
  static std::atomic<uint64_t>& first_unused_ms() {
    static std::atomic<uint64_t> first{1000000};
    return first;
  }

  ManualClock clock_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_MANUAL_CLOCK_H
