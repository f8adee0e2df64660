// The threads of this test process, counted from /proc/self/task, for tests that check that a
// close or a logout takes the library's threads down. Called on the test's thread.
#ifndef CRATEWAY_TESTS_SUPPORT_PROCESS_THREADS_H
#define CRATEWAY_TESTS_SUPPORT_PROCESS_THREADS_H

namespace crateway::testing {

int thread_count();

// Waits (real time, bounded) until the process has `count` threads or fewer.
bool wait_for_thread_count(int count);

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_PROCESS_THREADS_H
