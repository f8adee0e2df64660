// ManualClock (see manual_clock.h): the driven time and its sleepers, on the test's thread and
// on every library thread that sleeps or pauses through the process clock; one mutex guards it.
#include "support/manual_clock.h"

#include <atomic>
#include <thread>

namespace crateway::testing {
namespace {

// Clocks that still exist; a thread that ends after its clock was destroyed must not touch it.
std::mutex live_clocks_mutex;
std::set<ManualClock*> live_clocks;

}  // namespace

// Per-thread record of whether the thread was woken by advance() and has not slept since; at
// thread exit it tells the clock, so settle() does not wait for a thread that has ended.
struct AwakeTracker {
  ManualClock* clock = nullptr;
  ~AwakeTracker() {
    std::lock_guard<std::mutex> guard(live_clocks_mutex);
    if (clock != nullptr && live_clocks.count(clock) != 0) {
      clock->thread_exiting_awake();
    }
  }
};

namespace {
thread_local AwakeTracker awake_tracker;
}

ManualClock::ManualClock(uint64_t start_ms, int64_t start_wall_seconds)
    : now_ms_(start_ms), wall_base_seconds_(start_wall_seconds), wall_base_ms_(start_ms) {
  std::lock_guard<std::mutex> guard(live_clocks_mutex);
  live_clocks.insert(this);
}

ManualClock::~ManualClock() {
  std::lock_guard<std::mutex> registry(live_clocks_mutex);
  live_clocks.erase(this);
  std::unique_lock<std::mutex> lock(mutex_);
  released_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return deadlines_.empty(); });
}

uint64_t ManualClock::monotonic_ms() {
  std::lock_guard<std::mutex> guard(mutex_);
  return now_ms_;
}

int64_t ManualClock::wall_seconds() {
  std::lock_guard<std::mutex> guard(mutex_);
  return wall_base_seconds_ + static_cast<int64_t>((now_ms_ - wall_base_ms_) / 1000);
}

void ManualClock::sleep_ms(uint32_t ms) {
  wait_driven(ms, Early{});
}

bool ManualClock::pause_ms(uint32_t ms, const os::PauseBreak& pause_break) {
  return wait_driven(ms, Early{&pause_break, nullptr, 0});
}

bool ManualClock::wait_ms(uint32_t ms, os::WakeSignal& signal, uint32_t seen) {
  return wait_driven(ms, Early{nullptr, &signal, seen});
}

void ManualClock::wake(os::WakeSignal& /*signal*/) noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  changed_.notify_all();
}

void ManualClock::wake_pauses() {
  std::lock_guard<std::mutex> guard(mutex_);
  changed_.notify_all();
}

bool ManualClock::wait_driven(uint32_t ms, Early early) {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_counting_awake_locked();
  if (released_ || early.ended()) {
    return false;
  }
  const uint64_t deadline = now_ms_ + ms;
  const auto entry = deadlines_.insert(deadline);
  const auto early_entry = early_ends_.insert(&early);
  const auto sleeper = sleeping_.insert(std::this_thread::get_id());
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ms_ >= deadline || released_ || early.ended(); });
  const bool whole = now_ms_ >= deadline;
  deadlines_.erase(entry);
  early_ends_.erase(early_entry);
  ++wakeups_;
  sleeping_.erase(sleeper);
  if (!released_) {
    ++awake_after_wake_;
    awake_tracker.clock = this;
  }
  changed_.notify_all();
  return whole;
}

void ManualClock::waiting_for_others() {
  std::lock_guard<std::mutex> guard(mutex_);
  stop_counting_awake_locked();
  changed_.notify_all();
}

void ManualClock::stop_counting_awake_locked() {
  if (awake_tracker.clock == this) {
    awake_tracker.clock = nullptr;
    --awake_after_wake_;
  }
}

void ManualClock::thread_exiting_awake() {
  std::lock_guard<std::mutex> guard(mutex_);
  --awake_after_wake_;
  changed_.notify_all();
}

void ManualClock::advance(uint64_t ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  now_ms_ += ms;
  changed_.notify_all();
}

bool ManualClock::settled_locked(int sleepers) const {
  bool nobody_due = deadlines_.empty() || *deadlines_.begin() > now_ms_;
  for (const Early* early : early_ends_) {
    nobody_due = nobody_due && !early->ended();
  }
  return nobody_due && awake_after_wake_ <= 0 && static_cast<int>(deadlines_.size()) >= sleepers;
}

bool ManualClock::settle(int sleepers, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return settled_locked(sleepers); });
}

bool ManualClock::advance_in_steps(uint64_t total_ms, uint64_t step_ms, int sleepers) {
  for (uint64_t done = 0; done < total_ms; done += step_ms) {
    advance(step_ms);
    if (!settle(sleepers)) {
      return false;
    }
  }
  return true;
}

void ManualClock::drive_while(const std::function<void()>& call, uint64_t step_ms) {
  std::atomic<bool> done{false};
  std::thread caller([&] {
    call();
    done = true;
  });
  while (!done) {
    advance(step_ms);
    settle(0, std::chrono::milliseconds(200));
    // Real time too, for request threads whose answers the call may wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  caller.join();
}

uint64_t ManualClock::wakeups() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return wakeups_;
}

bool ManualClock::is_sleeping(std::thread::id thread) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sleeping_.count(thread) != 0;
}

int ManualClock::sleepers() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(deadlines_.size());
}

}  // namespace crateway::testing
