// CancelSignal (see cancel_signal.h). Every member takes mutex_.
#include "net/cancel_signal.h"

#include <utility>

namespace crateway {

void CancelSignal::raise() {
  const std::lock_guard<std::mutex> held(mutex_);
  if (raised_) {
    return;
  }
  raised_ = true;
  for (const auto& [id, wake] : wakes_) {
    wake();
  }
}

bool CancelSignal::raised() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return raised_;
}

CancelSignal::Watch CancelSignal::watch(std::function<void()> wake) const {
  const std::lock_guard<std::mutex> held(mutex_);
  // The wake-up runs here under mutex_ and is registered all the same; a later raise() returns
  // early, so it isn't called twice.
  if (raised_) {
    wake();
  }
  const uint64_t id = next_id_++;
  wakes_.emplace(id, std::move(wake));
  return Watch(*this, id);
}

void CancelSignal::forget(uint64_t id) const {
  const std::lock_guard<std::mutex> held(mutex_);
  wakes_.erase(id);
}

// forget() waits for mutex_, so if raise() is running the wake-ups, this returns only after they
// are done.
CancelSignal::Watch::~Watch() {
  if (signal_ != nullptr) {
    signal_->forget(id_);
  }
}

// The source is left with a null signal, so its destructor erases nothing and the registration is
// removed once.
CancelSignal::Watch::Watch(Watch&& other) noexcept
    : signal_(std::exchange(other.signal_, nullptr)), id_(other.id_) {}

}  // namespace crateway
