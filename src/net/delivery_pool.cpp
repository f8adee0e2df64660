// DeliveryPool (see delivery_pool.h).
#include "net/delivery_pool.h"

#include <utility>

#include "net/answer_strand.h"
#include "os/clock.h"
#include "os/thread.h"

namespace crateway::net {
namespace {

constexpr const char* kThreadName = "cw-net-answers";

thread_local bool delivering = false;

}  // namespace

DeliveryPool::DeliveryPool() {
  const std::lock_guard<std::mutex> hold(mutex_);
  start_worker();
}

DeliveryPool::~DeliveryPool() {
  stop();
  // The threads touch only their own records once they have seen the stop: joined here without
  // the lock.
  for (Worker& worker : workers_) {
    worker.thread.join();
  }
}

bool DeliveryPool::on_delivery_thread() {
  return delivering;
}

void DeliveryPool::stop() noexcept {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
}

void DeliveryPool::schedule(std::shared_ptr<AnswerStrand> strand) noexcept {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    AnswerStrand* added = strand.get();
    if (last_ready_ != nullptr) {
      last_ready_->next_ready = std::move(strand);
    } else {
      first_ready_ = std::move(strand);
    }
    last_ready_ = added;
  }
  ready_.notify_one();
}

std::optional<DeliveryPool::TimePoint> DeliveryPool::grow_if_stuck(TimePoint now) noexcept {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (first_ready_ == nullptr || idle_ > 0 || stopping_) {
    return std::nullopt;
  }
  std::optional<TimePoint> look_again;
  size_t running = 0;
  for (const Worker& worker : workers_) {
    ++running;
    if (worker.busy_since && *worker.busy_since + kStuckMs > now) {
      const TimePoint stuck_at = *worker.busy_since + kStuckMs;
      look_again = look_again ? std::min(*look_again, stuck_at) : stuck_at;
    }
  }
  if (look_again || running >= kThreadLimit) {
    return look_again;  // a callback that may still return soon, or no room for another thread
  }
  try {
    start_worker();
  } catch (...) {
    // Without another thread the answers wait for the busy ones.
  }
  return std::nullopt;
}

void DeliveryPool::start_worker() {
  workers_.emplace_back();
  Worker& worker = workers_.back();
  try {
    worker.thread = std::thread([this, &worker] { run(worker); });
  } catch (...) {
    workers_.pop_back();
    throw;
  }
}

void DeliveryPool::run(Worker& self) {
  os::enter_background_mode();
  os::name_this_thread(kThreadName);
  delivering = true;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    if (first_ready_ == nullptr) {
      if (stopping_) {
        return;
      }
      // Callbacks may have paused on the driven clock of a test; waiting for work is not
      // waiting for time.
      hold.unlock();
      os::clock().waiting_for_others();
      hold.lock();
      ++idle_;
      ready_.wait(hold, [this] { return first_ready_ != nullptr || stopping_; });
      --idle_;
      continue;
    }
    std::shared_ptr<AnswerStrand> strand = std::move(first_ready_);
    first_ready_ = std::move(strand->next_ready);
    if (first_ready_ == nullptr) {
      last_ready_ = nullptr;
    }
    self.busy_since = std::chrono::steady_clock::now();
    hold.unlock();
    const bool more = strand->deliver();
    hold.lock();
    self.busy_since.reset();
    if (more) {
      AnswerStrand* added = strand.get();
      if (last_ready_ != nullptr) {
        last_ready_->next_ready = std::move(strand);
      } else {
        first_ready_ = std::move(strand);
      }
      last_ready_ = added;
    }
  }
}

}  // namespace crateway::net
