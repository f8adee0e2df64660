// Counting the process's threads: see process_threads.h.
#include "support/process_threads.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace crateway::testing {

// Takes each count afresh from the directory the kernel keeps per thread, so the calling thread is
// included, and the two waits poll such a count until it has fallen far enough. Nothing is cached
// or locked, so a count may be out of date as soon as it is returned.
int thread_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

int named_thread_count(const std::string& prefix) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    // A thread that ended meanwhile has no name left to read.
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) {
      ++count;
    }
  }
  return count;
}

namespace {

// Looks every 5 ms for about 10 seconds. The count comes before the deadline check, so one that is
// low enough already returns true without sleeping.
bool wait_until_at_most(const std::function<int()>& counted, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (counted() > count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

bool wait_for_thread_count(int count) {
  return wait_until_at_most(thread_count, count);
}

bool wait_for_named_thread_count(const std::string& prefix, int count) {
  return wait_until_at_most([&prefix] { return named_thread_count(prefix); }, count);
}

}  // namespace crateway::testing
