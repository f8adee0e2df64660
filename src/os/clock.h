// The one clock through which the library reads time and sleeps: the one-second worker tick,
// the ten-second idle close, the playlist pause, the heartbeat window, the pauses before a
// download resumes and every thread sleep or wait for work. Production code uses the system
// clock; tests install a clock they drive (set_clock), so the timing rules are checked without
// real waiting.
//
// Thread safety: clock() may be called from any thread, and so may PauseBreak::end and
// WakeSignal::raise (the latter even from a host's audio thread: on the system clock it takes
// no lock and allocates nothing). set_clock() is for tests and must be called while no library
// thread runs.
#ifndef CRATEWAY_OS_CLOCK_H
#define CRATEWAY_OS_CLOCK_H

#include <atomic>
#include <cstdint>

namespace crateway::os {

// Ends a pause of the process clock (Clock::pause_ms) early, from any thread: once ended, every
// pause given it returns at once, now and later.
class PauseBreak {
 public:
  PauseBreak() = default;
  PauseBreak(const PauseBreak&) = delete;
  PauseBreak& operator=(const PauseBreak&) = delete;

  void end();
  bool ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> ended_{false};
};

// Wakes a thread that waits for work (Clock::wait_ms), from any thread. The waiter reads the
// generation before it looks for work and waits only while the generation is still the one it
// read, so a raise between its look and its wait is never missed. Re-armable, unlike PauseBreak.
class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  uint32_t generation() const { return generation_.load(); }
  // Lock-free and allocation-free on the system clock: one atomic add and one futex wake.
  void raise() noexcept;
  // The word that waiters of the system clock block on.
  std::atomic<uint32_t>& word() { return generation_; }

 private:
  std::atomic<uint32_t> generation_{0};
};

// A wait for work that only a WakeSignal ends.
inline constexpr uint32_t kWaitForever = UINT32_MAX;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of the monotonic clock (since system start).
  virtual uint64_t monotonic_ms() = 0;
  // Wall-clock seconds since 1970-01-01 UTC.
  virtual int64_t wall_seconds() = 0;
  // Blocks the calling thread for ms milliseconds of this clock.
  virtual void sleep_ms(uint32_t ms) = 0;
  // Blocks the calling thread for ms milliseconds of this clock, or until pause_break ends;
  // true when the whole time passed.
  virtual bool pause_ms(uint32_t ms, const PauseBreak& pause_break) = 0;
  // Makes every pause of this clock look at its break again (PauseBreak::end calls it).
  virtual void wake_pauses() = 0;
  // Blocks the calling thread for ms milliseconds of this clock (kWaitForever: no limit), or
  // until signal's generation is no longer seen; true when the whole time passed.
  virtual bool wait_ms(uint32_t ms, WakeSignal& signal, uint32_t seen) = 0;
  // Ends the waits on signal (WakeSignal::raise calls it after moving the generation on).
  virtual void wake(WakeSignal& signal) noexcept = 0;
  // Says that the calling thread goes on to wait for other threads (a condition they signal)
  // rather than for time. The system clock has nothing to do; a clock that tests drive stops
  // counting the thread as busy, so driving time does not wait for it.
  virtual void waiting_for_others() {}
};

// The clock in force: the system clock unless a test installed another.
Clock& clock();

// Installs clock for the whole process; null restores the system clock. The caller keeps
// ownership and must keep it alive until it is replaced.
void set_clock(Clock* clock);

}  // namespace crateway::os

#endif  // CRATEWAY_OS_CLOCK_H
