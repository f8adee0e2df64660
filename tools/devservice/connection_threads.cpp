// ConnectionThreads: see connection_threads.h.
#include "connection_threads.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace crateway::devservice {

ConnectionThreads::~ConnectionThreads() {
  shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> task) {
  join_finished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([task, finished] {
      task();
      *finished = true;
    });
    // A name of its own tells the service's threads from a plug-in's in a host that runs both.
    pthread_setname_np(thread.native_handle(), kConnectionThreadName);
    runners_.push_back({std::move(thread), std::move(finished)});
  } catch (const std::system_error&) {
    // Out of threads: serving the connection here holds up the next accept, but loses nothing.
    task();
  }
}

void ConnectionThreads::shutdown() {
  for (Runner& runner : runners_) {
    runner.thread.join();
  }
  runners_.clear();
}

void ConnectionThreads::join_finished() {
  for (auto it = runners_.begin(); it != runners_.end();) {
    if (*it->finished) {
      it->thread.join();
      it = runners_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace crateway::devservice
