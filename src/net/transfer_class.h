// TransferClass: what a fetch carries, beside its cancel signal, to say whom its bytes are for:
// a track a deck plays, or one nobody plays yet (a preload, a locker addition), which the
// plug-in's LinkArbiter holds while a playing deck is short of audio. One download shares one
// class among all its fetches, and its readers count themselves in while their decks play the
// track. A fetch without a class is never held (API calls, uploads).
//
// Threads: the players are counted from any thread; the transfer loop reads held() on its
// thread. A change between playing and not wakes the transfers watching the arbiter, so a
// paused receive goes on at once.
#ifndef CRATEWAY_NET_TRANSFER_CLASS_H
#define CRATEWAY_NET_TRANSFER_CLASS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "net/link_arbiter.h"

namespace crateway::net {

class TransferClass {
 public:
  explicit TransferClass(std::shared_ptr<LinkArbiter> arbiter = LinkArbiter::shared())
      : arbiter_(std::move(arbiter)) {}

  // A deck started, or stopped, playing the track: the transfer plays while any deck does.
  void add_player();
  void remove_player();
  bool playing() const { return players_.load(std::memory_order_acquire) > 0; }
  // Whether the transfer waits now: nobody plays its track and the arbiter holds such transfers.
  bool held() const { return !playing() && arbiter_->holding(); }
  // The last moment the transfer was held, on the process clock: now_ms while it is, 0 if it
  // never was. A release that came while a deck played the track may count too, which only
  // spares its load the stall rule a little longer.
  uint64_t last_held_ms(uint64_t now_ms) const;
  const LinkArbiter& arbiter() const { return *arbiter_; }

 private:
  const std::shared_ptr<LinkArbiter> arbiter_;
  std::atomic<int> players_{0};
  std::atomic<uint64_t> played_from_hold_ms_{0};  // a deck began to play it while it was held
  std::atomic<uint64_t> stopped_playing_ms_{0};   // its last deck stopped playing it
};

}  // namespace crateway::net

namespace crateway {
// The class a fetch carries; null for a transfer that is never held.
using TransferClassRef = std::shared_ptr<const net::TransferClass>;
}  // namespace crateway

#endif  // CRATEWAY_NET_TRANSFER_CLASS_H
