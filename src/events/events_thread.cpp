// The events thread; see events_thread.h.
#include "events/events_thread.h"

#include <algorithm>

#include "os/thread.h"

namespace crateway {

EventsThread::EventsThread(PlayAnalytics* analytics, PlayEventUploader* uploader,
                           os::WakeSignal& wake)
    : analytics_(analytics), uploader_(uploader), wake_(wake) {}

void EventsThread::run() {
  os::enter_background_mode();
  for (;;) {
    // Read before the parts look for work, so that a raise during their turns is not missed.
    const uint32_t seen = wake_.generation();
    const bool stopping = stop_requested();
    const uint64_t now = os::clock().monotonic_ms();
    uint64_t due = kNoTurnDue;
    if (analytics_ != nullptr && !stopping) {
      due = std::min(due, analytics_->turn(now));
    }
    if (uploader_ != nullptr) {
      due = std::min(due, uploader_->turn(now, stopping));
    }
    if (stopping && (uploader_ == nullptr || uploader_->finished())) {
      return;
    }
    if (due == kNoTurnDue) {
      os::clock().wait_ms(os::kWaitForever, wake_, seen);
      continue;
    }
    const uint64_t later = os::clock().monotonic_ms();
    if (due > later) {
      const uint64_t wait = std::min<uint64_t>(due - later, os::kWaitForever - 1);
      os::clock().wait_ms(static_cast<uint32_t>(wait), wake_, seen);
    }
  }
}

void EventsThread::wake_for_stop() {
  wake_.raise();
}

}  // namespace crateway
