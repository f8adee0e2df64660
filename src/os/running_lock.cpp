// lock_if_running (see running_lock.h), on any thread.
#include "os/running_lock.h"

namespace crateway::os {

std::optional<RunningHold> lock_if_running(RunningLock& lock) {
  RunningHold hold(lock.mutex);
  if (lock.shutting_down.load()) {
    return std::nullopt;
  }
  return hold;
}

}  // namespace crateway::os
