// TransferClass (see transfer_class.h). The moments are kept loosely, without a lock: they only
// widen the time a load's stall rule forgives, never narrow what the arbiter decides.
#include "net/transfer_class.h"

#include <algorithm>

#include "os/clock.h"

namespace crateway::net {

void TransferClass::add_player() {
  if (players_.fetch_add(1, std::memory_order_acq_rel) == 0) {
    if (arbiter_->holding()) {
      played_from_hold_ms_.store(os::clock().monotonic_ms(), std::memory_order_release);
    }
    arbiter_->wake_watchers();
  }
}

void TransferClass::remove_player() {
  if (players_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    stopped_playing_ms_.store(os::clock().monotonic_ms(), std::memory_order_release);
    arbiter_->wake_watchers();
  }
}

uint64_t TransferClass::last_held_ms(uint64_t now_ms) const {
  if (held()) {
    return now_ms;
  }
  uint64_t held_until = played_from_hold_ms_.load(std::memory_order_acquire);
  // Nobody plays it: it was held until the last release, unless that came before its last deck
  // stopped playing it (the arbiter did not hold it since, or it would hold it still).
  const uint64_t released = arbiter_->released_ms();
  if (!playing() && released > stopped_playing_ms_.load(std::memory_order_acquire)) {
    held_until = std::max(held_until, released);
  }
  return held_until;
}

}  // namespace crateway::net
