// StandbyThread (see standby_thread.h): the queue is filled on callers' threads and emptied on
// the standby thread.
#include "net/standby_thread.h"

#include <utility>

#include "net/transfer_runner.h"
#include "os/thread.h"

namespace crateway::net {

// thread_ is declared last, so the mutex, condition and queue exist before run() uses them.
StandbyThread::StandbyThread() : thread_([this] { run(); }) {}

StandbyThread::~StandbyThread() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  thread_.join();
}

void StandbyThread::answer(std::unique_ptr<Transfer> transfer) noexcept {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    Transfer* added = transfer.get();
    if (last_ != nullptr) {
      last_->next = std::move(transfer);
    } else {
      first_ = std::move(transfer);
    }
    last_ = added;
  }
  queued_.notify_all();
}

void StandbyThread::run() {
  os::enter_background_mode();
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    queued_.wait(hold, [this] { return first_ != nullptr || stopping_; });
    if (first_ == nullptr) {
      return;  // stopping, with every answer given
    }
    std::unique_ptr<Transfer> transfer = std::move(first_);
    // The rest of the queue hangs from this transfer: it must move to first_ before the transfer
    // is destroyed, or it would go unanswered.
    first_ = std::move(transfer->next);
    // Left alone, last_ would point at a destroyed transfer and the next answer() would link to
    // it.
    if (first_ == nullptr) {
      last_ = nullptr;
    }
    // The callback may call send or fetch, which can end in answer() and take mutex_; holding it
    // here would deadlock.
    hold.unlock();
    answer_not_started(transfer->callback, transfer->context);
    hold.lock();
  }
}

}  // namespace crateway::net
