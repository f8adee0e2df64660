// LinkArbiter (see link_arbiter.h). Every member that touches the plays or the wake-ups takes
// mutex_; the rule that holds and releases lives in decide_locked() alone.
#include "net/link_arbiter.h"

#include <utility>

#include "os/clock.h"

namespace crateway::net {

// Each change of a play, whether made, reported or destroyed, goes through mutex_ into
// decide_locked(), which works out the hold afresh from all plays. Only a change from held to
// released stamps the time and runs the wake-ups. A Play shares ownership of the arbiter, while a
// Watch has a bare pointer, so the arbiter must outlive its watches.
std::shared_ptr<LinkArbiter> LinkArbiter::shared() {
  static const auto arbiter = std::make_shared<LinkArbiter>();
  return arbiter;
}

LinkArbiter::LinkArbiter(LinkMarks marks) : marks_(marks) {}

std::unique_ptr<LinkArbiter::Play> LinkArbiter::play(const std::shared_ptr<LinkArbiter>& arbiter) {
  uint64_t id = 0;
  {
    const std::lock_guard<std::mutex> held(arbiter->mutex_);
    id = arbiter->next_id_++;
    arbiter->plays_.emplace(id, Standing{});
    // The new entry is waiting, so this call always leaves the arbiter holding.
    arbiter->decide_locked();
  }
  return std::unique_ptr<Play>(new Play(arbiter, id));
}

LinkArbiter::Play::~Play() {
  arbiter_->forget(id_);
}

void LinkArbiter::Play::report_margin(double seconds) {
  arbiter_->report(id_, Standing{false, seconds});
}

void LinkArbiter::Play::report_waiting() {
  arbiter_->report(id_, Standing{});
}

void LinkArbiter::report(uint64_t id, Standing standing) {
  const std::lock_guard<std::mutex> held(mutex_);
  const auto play = plays_.find(id);
  // A report for an id no longer in the map is dropped, not added again.
  if (play != plays_.end()) {
    play->second = standing;
    decide_locked();
  }
}

void LinkArbiter::forget(uint64_t id) {
  const std::lock_guard<std::mutex> held(mutex_);
  plays_.erase(id);
  decide_locked();
}

void LinkArbiter::decide_locked() {
  bool short_of_audio = false;
  // With no plays both starting values stand, so forgetting the last play releases a hold.
  bool all_above_high = true;
  for (const auto& [id, standing] : plays_) {
    short_of_audio =
        short_of_audio || standing.waiting || standing.margin_seconds < marks_.low_seconds;
    all_above_high =
        all_above_high && !standing.waiting && standing.margin_seconds >= marks_.high_seconds;
  }
  // With marks 20 and 30, a deck at 15 starts a hold, 25 keeps it and 30 ends it; falling back to
  // 25 then starts none.
  const bool was_holding = holding_.load(std::memory_order_relaxed);
  // Between the marks nothing changes: held stays held until every deck is well ahead.
  const bool hold = short_of_audio || (was_holding && !all_above_high);
  holding_.store(hold, std::memory_order_release);
  if (was_holding && !hold) {
    released_ms_.store(os::clock().monotonic_ms(), std::memory_order_release);
    for (const auto& [wake_id, wake] : wakes_) {
      // mutex_ is held and not recursive: a wake-up that registers or destroys a Watch here would
      // deadlock.
      wake();
    }
  }
}

LinkArbiter::Watch LinkArbiter::watch(std::function<void()> wake) const {
  const std::lock_guard<std::mutex> held(mutex_);
  const uint64_t id = next_id_++;
  wakes_.emplace(id, std::move(wake));
  return Watch(*this, id);
}

void LinkArbiter::wake_watchers() const {
  const std::lock_guard<std::mutex> held(mutex_);
  for (const auto& [id, wake] : wakes_) {
    wake();
  }
}

void LinkArbiter::forget_watch(uint64_t id) const {
  // Waits out a running round of wake-ups, so once this returns the erased one cannot run again.
  const std::lock_guard<std::mutex> held(mutex_);
  wakes_.erase(id);
}

LinkArbiter::Watch::~Watch() {
  // Null after a move or default construction, so each registration is erased once.
  if (arbiter_ != nullptr) {
    arbiter_->forget_watch(id_);
  }
}

LinkArbiter::Watch::Watch(Watch&& other) noexcept
    : arbiter_(std::exchange(other.arbiter_, nullptr)), id_(other.id_) {}

}  // namespace crateway::net
