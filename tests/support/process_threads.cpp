// Counting the process's threads: see process_threads.h.
#include "support/process_threads.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace crateway::testing {

// Linux lists one entry per thread there, so the calling thread is included and the result is at
// least 1.
int thread_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Polls every 5 ms, and gives up after about 10 seconds on the steady clock, which changes to the
// system time do not affect.
bool wait_for_thread_count(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (thread_count() > count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace crateway::testing
