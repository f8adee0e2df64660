// ConnectionThreads: the task queue that httplib hands each accepted connection to, running
// every connection on a thread of its own. A fixed pool would not do now that connections are
// kept: a few dozen clients holding idle connections would leave a new connection queued
// until one of them timed out. httplib makes one per accept loop and calls enqueue and
// shutdown from that loop's thread only; no lock (a finished thread raises its own flag).
#ifndef CRATEWAY_TOOLS_DEVSERVICE_CONNECTION_THREADS_H
#define CRATEWAY_TOOLS_DEVSERVICE_CONNECTION_THREADS_H

#include <httplib.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace crateway::devservice {

// The name of every connection thread, by which a host that runs the service beside a plug-in
// (the footprint benchmark) tells the service's threads apart.
inline constexpr const char* kConnectionThreadName = "devservice-conn";

class ConnectionThreads final : public httplib::TaskQueue {
 public:
  ConnectionThreads() = default;
  ~ConnectionThreads() override;  // shutdown()
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs task on a new thread; on this thread when no thread can be made.
  void enqueue(std::function<void()> task) override;
  // Waits for every task to end.
  void shutdown() override;

 private:
  struct Runner {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  // Joins the threads whose task has ended, so that a long-running service holds only live ones.
  void join_finished();

  std::list<Runner> runners_;
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_CONNECTION_THREADS_H
