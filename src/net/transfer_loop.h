// TransferLoop: the one thread ("cw-net") that carries every request of the plug-in, of every
// client, over libcurl, with the DeliveryPool whose threads run the callbacks. Request layers
// hand it their transfers (start), and it waits on the sockets of all of them at once (poll),
// acting on whichever is ready, so the threads stay the same however many requests are in
// flight. Anything that must reach a transfer from another thread (a new transfer, a raised
// cancel signal, a callback that stopped or caught up) writes to its wake-up descriptor, and the
// loop looks at every transfer when it wakes.
//
// A transfer can be held back by pausing its receive (BodyTake::paused) and woken as a cancel
// signal wakes it: the loop does so while the request's callback lags behind, and the same
// hook can hold back the transfers a link should not spend itself on.
//
// The loop lives while a request layer holds it (shared()): the first layer of the process
// starts it, the last one's release ends it, ending what is still in flight as cancelled, running
// the callbacks still due and joining the threads (a delivery thread that released it from a
// callback is left to end on its own); a process that exits meanwhile waits for that. Threads and
// locks: start() and wake() from any thread; mutex_ guards the queue of transfers to start and the
// stop mark; everything else belongs to the loop thread.
#ifndef CRATEWAY_NET_TRANSFER_LOOP_H
#define CRATEWAY_NET_TRANSFER_LOOP_H

#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "net/delivery_pool.h"
#include "net/transfer_plan.h"

namespace crateway::net {

class LoopTransfer;

class TransferLoop {
 public:
  // The running loop, or a new one. Throws std::system_error when its threads cannot be made.
  static std::shared_ptr<TransferLoop> shared();

  TransferLoop();
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Hands a transfer to the loop, which answers it on a delivery thread whatever happens;
  // allocates nothing, so it cannot fail.
  void start(std::unique_ptr<Transfer> transfer) noexcept;

  // Makes the loop look at its transfers; any thread, any lock held.
  static void wake(void* loop) noexcept;

 private:
  void run();
  void take_new_transfers(std::list<std::unique_ptr<LoopTransfer>>& transfers, bool& stopping);
  void drain_wake_ups() const;

  std::unique_ptr<DeliveryPool> delivery_;
  const int wake_fd_;
  std::mutex mutex_;
  std::unique_ptr<Transfer> first_new_;  // guarded by mutex_, in order of arrival
  Transfer* last_new_ = nullptr;         // guarded by mutex_
  bool stopping_ = false;                // guarded by mutex_
  std::thread thread_;
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_TRANSFER_LOOP_H
