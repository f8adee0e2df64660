// PlayReview (see play_review.h).
#include "store/play_review.h"

#include "os/clock.h"

namespace crateway {

void PlayReview::soon() {
  const uint64_t now = os::clock().monotonic_ms();
  uint64_t last = last_ms_.load(std::memory_order_acquire);
  if (last != kNever && now < last + kIntervalMs) {
    return;
  }
  if (!last_ms_.compare_exchange_strong(last, now, std::memory_order_acq_rel)) {
    return;  // another thread reviews now
  }
  review_();
}

}  // namespace crateway
