// RunningLock: the lock of an object that runs until it shuts down, once: the client lock. A
// recursive mutex guards the object, and the mark of the shutdown is set under it but readable
// without it, so host threads can test it lock-free. Whoever works on the object takes the lock
// through lock_if_running, which gives nothing once the shutdown has begun: answer handlers, the
// worker and the events thread then leave the object alone.
//
// A hold is a std::unique_lock: movable, so a callee that ends its caller's hold takes it by
// value, and lockable, so a condition can wait on it.
#ifndef CRATEWAY_OS_RUNNING_LOCK_H
#define CRATEWAY_OS_RUNNING_LOCK_H

#include <atomic>
#include <mutex>
#include <optional>

#include "os/recursive_mutex.h"

namespace crateway::os {

struct RunningLock {
  recursive_mutex mutex;
  std::atomic<bool> shutting_down{false};  // set once, with mutex held
};

using RunningHold = std::unique_lock<recursive_mutex>;

// The lock taken, or nothing (and the lock released again) when the shutdown has begun.
std::optional<RunningHold> lock_if_running(RunningLock& lock);

}  // namespace crateway::os

#endif  // CRATEWAY_OS_RUNNING_LOCK_H
