// IThread; see i_thread.h.
#include "os/i_thread.h"

#include <system_error>
#include <utility>

#include "os/thread.h"

namespace crateway {

void IThread::start(std::string name) {
  if (thread_.joinable()) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "the thread runs already");
  }
  // The new thread waits for the assignment of thread_, which its own stop() reads.
  const std::lock_guard<std::mutex> held(mutex_);
  thread_ = std::thread([this] {
    { const std::lock_guard<std::mutex> started(mutex_); }
    run();
  });
  os::name_thread(thread_, name);
}

void IThread::stop() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    stop_ = true;
  }
  wake_for_stop();
  thread_.join();
}

bool IThread::stop_requested() {
  std::lock_guard<std::mutex> held(mutex_);
  return stop_;
}

}  // namespace crateway
