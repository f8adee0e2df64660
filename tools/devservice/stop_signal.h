// StopSignal: tells the service's waits (fault delays, audio pacing) that the listener is going
// away, so that stopping never waits for a sleeping answer. Raised by DevService on stop and
// while connections are refused, waited on by answer threads; guarded by its own mutex.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_STOP_SIGNAL_H
#define CRATEWAY_TOOLS_DEVSERVICE_STOP_SIGNAL_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace crateway::devservice {

class StopSignal {
 public:
  void raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = false;
  }

  bool raised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
  }

  // Waits for the duration; false when the signal was raised before it ran out.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> duration) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return raised_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool raised_ = false;  // guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_STOP_SIGNAL_H
