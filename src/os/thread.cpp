// POSIX threads at background priority: a positive nice value for the calling thread (Linux
// applies setpriority to a single thread id) and the idle disk scheduling class.
#include "os/thread.h"

#include <memory>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace crateway::os {
namespace {

constexpr int kBackgroundNice = 10;
constexpr int kIoprioWhoProcess = 1;  // IOPRIO_WHO_PROCESS: a thread id on Linux
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioLowestBestEffort = 7;

void* run_thread_body(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  enter_background_mode();
  (*body)();
  return nullptr;
}

}  // namespace

void enter_background_mode() noexcept {
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  // Failures leave the thread at normal priority, which is harmless.
  (void)setpriority(PRIO_PROCESS, tid, kBackgroundNice);
  (void)syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
                (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowestBestEffort);
}

bool start_detached_thread(std::function<void()> body) noexcept {
  try {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
      return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, run_thread_body, owned.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) {
      return false;
    }
    owned.release();  // the new thread owns it now
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace crateway::os
