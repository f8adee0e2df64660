// DeliveryPool: the threads on which the plug-in's request callbacks run, apart from the
// transfer loop so that a callback that takes the client lock, writes a file or pauses before a
// resume holds up no transfer. One thread serves while callbacks return promptly; when every
// thread has been inside one callback for longer than kStuckMs and another request has answers
// waiting, one more is started, up to kThreadLimit, so that a slow callback of one slot does not
// hold up the answers of the others. Such a helper ends once it has found no answer waiting
// for kHelperIdleMs, so that the plug-in is back to one delivery thread soon after the slow
// callback, without a thread made and ended for every answer meanwhile. Each
// request's events run on one thread at a time (AnswerStrand), in order.
//
// Owned by the TransferLoop; schedule() is called on the loop thread (and on a caller's thread
// for a request that never reached the loop), grow_if_stuck() on the loop thread. mutex_ guards
// the queue and the thread records; no callback runs under it.
#ifndef CRATEWAY_NET_DELIVERY_POOL_H
#define CRATEWAY_NET_DELIVERY_POOL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace crateway::net {

class AnswerStrand;

class DeliveryPool {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr size_t kThreadLimit = 4;
  static constexpr std::chrono::milliseconds kStuckMs{20};
  static constexpr std::chrono::milliseconds kHelperIdleMs{1000};

  // Starts the first thread; throws std::system_error when it cannot be made.
  DeliveryPool();
  // Runs every strand still queued, then ends the threads and joins them.
  ~DeliveryPool();
  DeliveryPool(const DeliveryPool&) = delete;
  DeliveryPool& operator=(const DeliveryPool&) = delete;

  // Whether the calling thread is a delivery thread (of any pool).
  static bool on_delivery_thread();
  // Lets the threads end once every strand queued has run, without waiting for them: for a pool
  // released by one of its own callbacks, which is then never destroyed.
  void stop() noexcept;

  // Queues a strand that has events to run; allocates nothing, so it cannot fail.
  void schedule(std::shared_ptr<AnswerStrand> strand) noexcept;

  // Starts one more thread when answers wait behind callbacks that have run for kStuckMs; the
  // moment to look again while answers still wait, if they do.
  std::optional<TimePoint> grow_if_stuck(TimePoint now) noexcept;

 private:
  struct Worker {
    std::thread thread;
    std::optional<TimePoint> busy_since;  // inside a callback since then
    bool ended = false;                   // a helper whose body has returned, to be joined
  };

  void run(Worker& self);
  void start_worker();  // mutex_ held
  void join_ended();    // mutex_ held

  std::mutex mutex_;
  std::condition_variable ready_;
  std::shared_ptr<AnswerStrand> first_ready_;  // guarded by mutex_
  AnswerStrand* last_ready_ = nullptr;         // guarded by mutex_
  std::list<Worker> workers_;                  // guarded by mutex_; the first lives on
  size_t idle_ = 0;                            // guarded by mutex_
  bool stopping_ = false;                      // guarded by mutex_
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_DELIVERY_POOL_H
