// TransferLoop (see transfer_loop.h): the loop thread's body, the queue of new transfers and the
// process's one loop.
#include "net/transfer_loop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "net/answer_strand.h"
#include "net/loop_transfer.h"
#include "net/transport_code.h"
#include "os/thread.h"

namespace crateway::net {
namespace {

constexpr const char* kThreadName = "cw-net";

using SteadyClock = std::chrono::steady_clock;

int make_wake_fd() {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  return fd;
}

// The one final call of a request for which not even its answer's record could be made.
void answer_not_started(const Transfer& transfer) noexcept {
  const NameValueList no_headers;
  try {
    transfer.callback(transfer.context,
                      ApiResponse{nullptr, 0, kTransportOutOfMemory, 0, 0, no_headers, 0});
  } catch (...) {
    // The answer was given; what the callback did with it is its own affair.
  }
}

// The loop writes to connections all the time, and a server that hung up must not end the host:
// SIGPIPE stays blocked on its thread (libcurl sends with MSG_NOSIGNAL besides).
void block_sigpipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

int poll_timeout_ms(const std::optional<SteadyClock::time_point>& moment,
                    SteadyClock::time_point now) {
  if (!moment) {
    return -1;  // nothing but a socket or a wake-up can have work for the loop
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*moment - now).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
}

void earliest(std::optional<SteadyClock::time_point>& moment,
              const std::optional<SteadyClock::time_point>& other) {
  if (other && (!moment || *other < *moment)) {
    moment = other;
  }
}

// The loops being ended. A client is freed on its worker thread, so the last loop may still be
// ending (its threads finished, not yet joined) when the host's process exits: the process waits
// for that, a moment at most, rather than leave threads behind that never got joined. The
// counter is never destroyed, since a loop may end during the process's exit.
struct EndingLoops {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;  // guarded by mutex
};

EndingLoops& ending_loops() {
  static auto* loops = new EndingLoops();
  return *loops;
}

// Counts a loop as being ended for its lifetime.
class EndingLoop {
 public:
  EndingLoop() {
    const std::lock_guard<std::mutex> hold(ending_loops().mutex);
    ++ending_loops().count;
  }
  ~EndingLoop() {
    {
      const std::lock_guard<std::mutex> hold(ending_loops().mutex);
      --ending_loops().count;
    }
    ending_loops().ended.notify_all();
  }
  EndingLoop(const EndingLoop&) = delete;
  EndingLoop& operator=(const EndingLoop&) = delete;
};

// Destroyed as the process exits: waits for the loops being ended.
struct ExitWait {
  ~ExitWait() {
    std::unique_lock<std::mutex> hold(ending_loops().mutex);
    ending_loops().ended.wait_for(hold, std::chrono::seconds(5),
                                  [] { return ending_loops().count == 0; });
  }
};

}  // namespace

std::shared_ptr<TransferLoop> TransferLoop::shared() {
  static ExitWait exit_wait;
  static std::mutex mutex;
  static std::weak_ptr<TransferLoop> current;
  const std::lock_guard<std::mutex> hold(mutex);
  std::shared_ptr<TransferLoop> loop = current.lock();
  if (!loop) {
    loop = std::make_shared<TransferLoop>();
    current = loop;
  }
  return loop;
}

TransferLoop::TransferLoop()
    : delivery_(std::make_unique<DeliveryPool>()), wake_fd_(make_wake_fd()) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    close(wake_fd_);
    throw;
  }
}

TransferLoop::~TransferLoop() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  const EndingLoop ending;
  wake(this);
  thread_.join();
  if (DeliveryPool::on_delivery_thread()) {
    // Released by a callback: the thread that runs it cannot wait for itself, and goes on
    // inside the pool once the callback returns, so the pool is left to end on its own, and
    // the wake-up descriptor that its strands may still write to stays open.
    delivery_.release()->stop();
    return;
  }
  // The callbacks still due run first: their strands write to the wake-up descriptor.
  delivery_.reset();
  close(wake_fd_);
}

void TransferLoop::start(std::unique_ptr<Transfer> transfer) noexcept {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    Transfer* added = transfer.get();
    if (last_new_ != nullptr) {
      last_new_->next = std::move(transfer);
    } else {
      first_new_ = std::move(transfer);
    }
    last_new_ = added;
  }
  wake(this);
}

void TransferLoop::wake(void* loop) noexcept {
  const uint64_t one = 1;
  // A full counter still wakes the loop; nothing else can fail here.
  (void)!write(static_cast<TransferLoop*>(loop)->wake_fd_, &one, sizeof one);
}

void TransferLoop::drain_wake_ups() const {
  uint64_t count = 0;
  (void)!read(wake_fd_, &count, sizeof count);
}

void TransferLoop::take_new_transfers(std::list<std::unique_ptr<LoopTransfer>>& transfers,
                                      bool& stopping) {
  std::unique_ptr<Transfer> first;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    first = std::move(first_new_);
    last_new_ = nullptr;
    stopping = stopping_;
  }
  std::list<std::unique_ptr<LoopTransfer>> arrived;
  while (first) {
    std::unique_ptr<Transfer> transfer = std::move(first);
    first = std::move(transfer->next);
    const Transfer* plain = transfer.get();
    try {
      std::shared_ptr<AnswerStrand> strand;
      if (transfer->callback != nullptr) {
        strand = std::make_shared<AnswerStrand>(transfer->callback, transfer->context,
                                                transfer->plan && transfer->plan->streamed,
                                                *delivery_, wake_fd_);
      }
      arrived.push_back(
          std::make_unique<LoopTransfer>(std::move(transfer), std::move(strand), &wake, this));
    } catch (...) {
      if (transfer && transfer->callback != nullptr) {
        answer_not_started(*plain);
      }
    }
  }
  // A playing deck's fetch borrows its connection first, so that it gets a kept one and does
  // not wait for a handshake behind a preload that arrived with it.
  std::stable_partition(arrived.begin(), arrived.end(),
                        [](const auto& transfer) { return transfer->for_playing(); });
  for (auto& added : arrived) {
    try {
      added->begin();
    } catch (...) {
      added->end_now(kTransportOutOfMemory);
    }
  }
  transfers.splice(transfers.end(), arrived);
}

void TransferLoop::run() {
  os::enter_background_mode();
  os::name_this_thread(kThreadName);
  block_sigpipe();
  std::list<std::unique_ptr<LoopTransfer>> transfers;
  std::vector<pollfd> fds;
  for (;;) {
    bool stopping = false;
    take_new_transfers(transfers, stopping);
    if (stopping) {
      for (const auto& transfer : transfers) {
        transfer->end_now(kTransportCanceled);
      }
      return;
    }
    const SteadyClock::time_point now = SteadyClock::now();
    std::optional<SteadyClock::time_point> moment;
    for (auto transfer = transfers.begin(); transfer != transfers.end();) {
      try {
        (*transfer)->turn(now);
      } catch (...) {
        (*transfer)->end_now(kTransportOutOfMemory);
      }
      if ((*transfer)->over()) {
        transfer = transfers.erase(transfer);
        continue;
      }
      earliest(moment, (*transfer)->next_moment());
      ++transfer;
    }
    earliest(moment, delivery_->grow_if_stuck(now));
    fds.clear();
    fds.push_back(pollfd{wake_fd_, POLLIN, 0});
    for (const auto& transfer : transfers) {
      transfer->add_sockets(fds);
    }
    if (poll(fds.data(), fds.size(), poll_timeout_ms(moment, now)) <= 0) {
      continue;  // a timer is due, or a signal interrupted the wait
    }
    if (fds[0].revents != 0) {
      drain_wake_ups();
    }
    for (size_t n = 1; n < fds.size(); ++n) {
      if (fds[n].revents == 0) {
        continue;
      }
      const auto owner = std::find_if(transfers.begin(), transfers.end(),
                                      [&](const auto& each) { return each->owns(fds[n].fd); });
      if (owner == transfers.end()) {
        continue;
      }
      try {
        (*owner)->act_on_socket(fds[n].fd, fds[n].revents);
      } catch (...) {
        (*owner)->end_now(kTransportOutOfMemory);
      }
    }
  }
}

}  // namespace crateway::net
