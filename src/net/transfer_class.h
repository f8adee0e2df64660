// TransferClass: what a fetch carries, beside its cancel signal, to say whom its bytes are for:
// a track a deck plays, or one nobody plays yet (a preload, a locker addition), which the
// plug-in's LinkArbiter holds while a playing deck is short of audio. One download shares one
// class among all its fetches, and the owner switches it when a deck starts or stops playing the
// track. A fetch without a class is never held (API calls, uploads).
//
// Threads: set_playing() from any thread; the transfer loop reads held() on its thread. A change
// wakes the transfers watching the arbiter, so a paused receive goes on at once.
#ifndef CRATEWAY_NET_TRANSFER_CLASS_H
#define CRATEWAY_NET_TRANSFER_CLASS_H

#include <atomic>
#include <memory>
#include <utility>

#include "net/link_arbiter.h"

namespace crateway::net {

class TransferClass {
 public:
  explicit TransferClass(std::shared_ptr<LinkArbiter> arbiter = LinkArbiter::shared(),
                         bool playing = false)
      : arbiter_(std::move(arbiter)), playing_(playing) {}

  void set_playing(bool playing) {
    if (playing_.exchange(playing, std::memory_order_acq_rel) != playing) {
      arbiter_->wake_watchers();
    }
  }
  bool playing() const { return playing_.load(std::memory_order_acquire); }
  // Whether the transfer waits now: nobody plays its track and the arbiter holds such transfers.
  bool held() const { return !playing() && arbiter_->holding(); }
  const LinkArbiter& arbiter() const { return *arbiter_; }

 private:
  const std::shared_ptr<LinkArbiter> arbiter_;
  std::atomic<bool> playing_;
};

}  // namespace crateway::net

namespace crateway {
// The class a fetch carries; null for a transfer that is never held.
using TransferClassRef = std::shared_ptr<const net::TransferClass>;
}  // namespace crateway

#endif  // CRATEWAY_NET_TRANSFER_CLASS_H
