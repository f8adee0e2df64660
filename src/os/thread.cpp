// POSIX threads at background priority: a positive nice value for the calling thread (Linux
// applies setpriority to a single thread id) and the idle disk scheduling class; and their
// names (pthread_setname_np, at most 15 bytes and the zero). The detached threads are counted
// under one mutex of the process, so that the last close can wait for them to end.
#include "os/thread.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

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
constexpr size_t kThreadNameBytes = 15;

// The detached threads whose bodies have not ended yet.
struct DetachedThreads {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;  // guarded by mutex
};

DetachedThreads& detached_threads() {
  static auto* threads = new DetachedThreads();  // threads may still end while the process exits
  return *threads;
}

thread_local bool on_detached_thread = false;

void* run_thread_body(void* argument) {
  on_detached_thread = true;
  {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    enter_background_mode();
    name_this_thread(kLibraryThreadName);
    (*body)();
  }
  DetachedThreads& threads = detached_threads();
  const std::lock_guard<std::mutex> lock(threads.mutex);
  --threads.running;
  threads.ended.notify_all();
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

bool wait_for_detached_threads(uint32_t limit_ms) noexcept {
  try {
    DetachedThreads& threads = detached_threads();
    const int self = on_detached_thread ? 1 : 0;
    std::unique_lock<std::mutex> lock(threads.mutex);
    return threads.ended.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                  [&threads, self] { return threads.running <= self; });
  } catch (...) {
    return false;
  }
}

void name_this_thread(const std::string& name) noexcept {
  char kept[kThreadNameBytes + 1] = {};
  name.copy(kept, kThreadNameBytes);
  (void)pthread_setname_np(pthread_self(), kept);
}

void name_thread(std::thread& thread, const std::string& name) noexcept {
  char kept[kThreadNameBytes + 1] = {};
  name.copy(kept, kThreadNameBytes);
  (void)pthread_setname_np(thread.native_handle(), kept);
}

std::string thread_name(int32_t slot, const char* role) {
  return "cw" + std::to_string(slot) + "-" + role;
}

bool start_detached_thread(std::function<void()> body) noexcept {
  try {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
      return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    DetachedThreads& threads = detached_threads();
    {
      const std::lock_guard<std::mutex> lock(threads.mutex);
      ++threads.running;
    }
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, run_thread_body, owned.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) {
      const std::lock_guard<std::mutex> lock(threads.mutex);
      --threads.running;
      return false;
    }
    owned.release();  // the new thread owns it now
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace crateway::os
