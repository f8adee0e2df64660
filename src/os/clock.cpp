// System clock and the process-wide clock pointer that tests may replace.
#include "os/clock.h"

#include <atomic>
#include <ctime>

#include <time.h>

namespace crateway::os {
namespace {

class SystemClock final : public Clock {
 public:
  uint64_t monotonic_ms() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  }

  int64_t wall_seconds() override { return static_cast<int64_t>(std::time(nullptr)); }

  void sleep_ms(uint32_t ms) override {
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // Restart after signals so a sleep is never cut short by the host's signal handlers.
    while (nanosleep(&remaining, &remaining) != 0) {
    }
  }
};

SystemClock system_clock;
std::atomic<Clock*> current_clock{&system_clock};

}  // namespace

Clock& clock() {
  return *current_clock.load(std::memory_order_acquire);
}

void set_clock(Clock* replacement) {
  current_clock.store(replacement ? replacement : &system_clock, std::memory_order_release);
}

}  // namespace crateway::os
