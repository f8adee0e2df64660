// ReaderPlay (see reader_play.h): every member takes mutex_.
#include "store/reader_play.h"

#include <limits>
#include <utility>

namespace crateway {

ReaderPlay::ReaderPlay(std::shared_ptr<net::LinkArbiter> arbiter,
                       std::shared_ptr<net::TransferClass> track_class)
    : arbiter_(std::move(arbiter)), track_class_(std::move(track_class)) {}

ReaderPlay::~ReaderPlay() {
  const std::lock_guard<std::mutex> held(mutex_);
  stop_locked();
}

// A review without a position ends the play, and a repeated one finds nothing to end.
void ReaderPlay::review(std::optional<uint64_t> position, uint64_t readable,
                        const TrackPace& pace) {
  const std::lock_guard<std::mutex> held(mutex_);
  if (!position) {
    stop_locked();
    return;
  }
  // The Play is made before the player is counted, so a throw here leaves no count that
  // stop_locked would fail to take back.
  if (!play_) {
    play_ = net::LinkArbiter::play(arbiter_);
    track_class_->add_player();
  }
  // Tested before the empty case, so a deck at the very end is not reported as waiting. A length
  // of 0 skips the test.
  if (pace.length != 0 && *position + readable >= pace.length) {
    // Everything up to the end is there: the deck needs nothing more of the link.
    play_->report_margin(std::numeric_limits<double>::infinity());
  } else if (readable == 0) {
    play_->report_waiting();
  } else {
    // For example, 80000 bytes at 40000 bytes per second give 2.0.
    play_->report_margin(static_cast<double>(readable) / pace.bytes_per_second());
  }
}

bool ReaderPlay::plays() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return play_ != nullptr;
}

void ReaderPlay::stop_locked() {
  if (play_) {
    play_.reset();
    track_class_->remove_player();
  }
}

}  // namespace crateway
