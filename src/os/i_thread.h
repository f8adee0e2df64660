// IThread: the small thread class under the two play-event threads. The library starts and
// stops them (on the thread that logs in or out, or that destroys the library); run() is the
// body on the thread itself, which polls stop_requested() between its turns.
//
// Lock: mutex_ guards the stop flag and the hand-over of thread_ to the new thread at start.
// stop() waits for the thread, so it must not be called with a lock held that the thread's
// body takes.
#ifndef CRATEWAY_OS_I_THREAD_H
#define CRATEWAY_OS_I_THREAD_H

#include <mutex>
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

  // Starts run() on a new thread. Throws std::system_error when no thread can be created, or
  // when this object's thread was started already.
  void start();

  // Asks run() to end and waits for it. Throws std::system_error (invalid argument) when the
  // thread was never started or was stopped already, and (deadlock) when called from the
  // thread itself.
  void stop();

 protected:
  bool stop_requested();

 private:
  virtual void run() = 0;

  std::mutex mutex_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace crateway

#endif  // CRATEWAY_OS_I_THREAD_H
