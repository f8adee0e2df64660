// IThread: the small thread class under the two play-event threads. The library starts and
// stops them (on the thread that logs in or out, or that destroys the library); run() is the
// body on the thread itself, which looks at stop_requested() between its turns and waits for
// work in between; stop() wakes it through wake_for_stop().
//
// Lock: mutex_ guards the stop flag and the hand-over of thread_ to the new thread at start.
// stop() waits for the thread, so it must not be called with a lock held that the thread's
// body takes.
#ifndef CRATEWAY_OS_I_THREAD_H
#define CRATEWAY_OS_I_THREAD_H

#include <mutex>
#include <string>
#include <thread>

namespace crateway {

class IThread {
 public:
  IThread() = default;
  // The thread must have been stopped or never started: destroying an object whose thread
  // still runs ends the process, as a running std::thread does.
  virtual ~IThread() = default;
  IThread(const IThread&) = delete;
  IThread& operator=(const IThread&) = delete;

  // Starts run() on a new thread named name before it returns (see os::name_thread). Throws
  // std::system_error when no thread can be created, or when this object's thread was started
  // already.
  void start(std::string name);

  // Asks run() to end and waits for it. Throws std::system_error (invalid argument) when the
  // thread was never started or was stopped already, and (deadlock) when called from the
  // thread itself.
  void stop();

 protected:
  bool stop_requested();
  // Called by stop() once the stop is requested: a body that waits for work must be woken
  // here to see it.
  virtual void wake_for_stop() {}

 private:
  virtual void run() = 0;

  std::mutex mutex_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace crateway

#endif  // CRATEWAY_OS_I_THREAD_H
