// CancelSignal: how the owner of requests ends them before their answers are in. The request
// layer holds one for all of its requests (raised when the client shuts down), the events thread
// one for its posts, and each track load one for its transfers; raising it makes every transfer
// that was given it end at once with kTransportCanceled, through the final call like any other
// outcome (a callback that already stopped its request gets no call).
//
// Threads and locks: raise() and raised() may be called from any thread. The transfer loop
// watches the signal for each of its transfers: a Watch registers a wake-up that raise() calls on
// its own thread. mutex_ guards the flag and the wake-ups, which run under it, so a wake-up is
// never called once its Watch is gone; a wake-up must not touch the signal.
#ifndef CRATEWAY_NET_CANCEL_SIGNAL_H
#define CRATEWAY_NET_CANCEL_SIGNAL_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace crateway {

class CancelSignal {
 public:
  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Ends every transfer watching this signal, now and from now on. Raising it again changes
  // nothing.
  void raise();
  bool raised() const;

  // Keeps a wake-up registered with a signal for its own lifetime.
  class Watch {
   public:
    Watch() = default;
    Watch(const CancelSignal& signal, uint64_t id) : signal_(&signal), id_(id) {}
    ~Watch();
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&&) = delete;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    const CancelSignal* signal_ = nullptr;
    uint64_t id_ = 0;
  };

  // Calls wake once the signal is raised, while the returned Watch lives; at once if the signal
  // is raised already.
  [[nodiscard]] Watch watch(std::function<void()> wake) const;

 private:
  void forget(uint64_t id) const;

  mutable std::mutex mutex_;
  bool raised_ = false;                                      // guarded by mutex_
  mutable uint64_t next_id_ = 1;                             // guarded by mutex_
  mutable std::map<uint64_t, std::function<void()>> wakes_;  // guarded by mutex_
};

// The signal a transfer watches; null for a request that only the layer's own signal ends.
using CancelSignalRef = std::shared_ptr<const CancelSignal>;

}  // namespace crateway

#endif  // CRATEWAY_NET_CANCEL_SIGNAL_H
