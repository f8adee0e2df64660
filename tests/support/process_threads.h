// The threads of this test process, counted from /proc/self/task, for tests that check that a
// close or a logout takes the library's threads down, or that requests in flight add none.
// Called on the test's thread.
#ifndef CRATEWAY_TESTS_SUPPORT_PROCESS_THREADS_H
#define CRATEWAY_TESTS_SUPPORT_PROCESS_THREADS_H

#include <string>

namespace crateway::testing {

int thread_count();

// The threads whose name (as a profiler shows it) starts with prefix.
int named_thread_count(const std::string& prefix);

// Waits (real time, bounded) until the process has `count` threads or fewer.
bool wait_for_thread_count(int count);

// Waits (real time, bounded) until `count` threads or fewer are named with prefix.
bool wait_for_named_thread_count(const std::string& prefix, int count);

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_PROCESS_THREADS_H
