// StandbyThread: the request layer's own thread for the requests that get no thread of their
// own because none could be made. Each of them is answered there once, as not started
// (kTransportOutOfMemory), so that no caller of send or fetch is ever called back on its own
// thread, inside the call, with whatever locks it holds. One per request layer, started with
// it at background priority and ended with it.
//
// Lock: mutex_ guards the queue and the stop mark; callbacks run with it released.
#ifndef CRATEWAY_NET_STANDBY_THREAD_H
#define CRATEWAY_NET_STANDBY_THREAD_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "net/transfer_plan.h"

namespace crateway::net {

class StandbyThread {
 public:
  // Throws std::system_error when its thread cannot be made.
  StandbyThread();
  // Answers every transfer still queued, then ends the thread.
  ~StandbyThread();
  StandbyThread(const StandbyThread&) = delete;
  StandbyThread& operator=(const StandbyThread&) = delete;

  // Queues the transfer's answer; needs no memory, so it cannot fail.
  void answer(std::unique_ptr<Transfer> transfer) noexcept;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::unique_ptr<Transfer> first_;  // guarded by mutex_, in order of arrival
  Transfer* last_ = nullptr;         // guarded by mutex_
  bool stopping_ = false;            // guarded by mutex_
  std::thread thread_;
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_STANDBY_THREAD_H
