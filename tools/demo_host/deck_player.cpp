// A deck's play thread: see deck_player.h.
#include "deck_player.h"

#include <algorithm>
#include <chrono>

namespace demo {
namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr int32_t kReadSize = 64 * 1024;
constexpr int64_t kMarginStep = 16 * 1024;
constexpr int64_t kMarginCapMs = 90'000;

}  // namespace

// Joins any earlier thread first, since assigning to a joinable std::thread ends the process. The
// model must already say playing, or run returns at its first tick.
void DeckPlayer::start() {
  stop();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread(&DeckPlayer::run, this);
}

// Also works on a deck that never started or whose thread has returned by itself: a finished
// thread stays joinable until it is joined here.
void DeckPlayer::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under the mutex so the change cannot slip between run's check of the flag and its wait,
    // which would lose the wake-up.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void DeckPlayer::run() {
  buffer_.resize(kReadSize);
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_for(lock, kTick, [this] { return stopping_; })) {
        return;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    last = now;
    const DeckState state = model_.deck(deck_);
    if (!state.playing || state.reader == nullptr) {
      return;
    }
    const int64_t length_ms = track_length_ms(state);
    const int64_t target = std::min(state.position_ms + elapsed, length_ms);
    // Before the first progress report the size is unknown: nothing can be read yet.
    const Fetch fetched = state.total > 0
                              ? fetch(state.reader, byte_position(state, state.position_ms),
                                      byte_position(state, target))
                              : Fetch::not_arrived;
    const bool starved = fetched == Fetch::not_arrived || fetched == Fetch::failed;
    const int64_t position = starved ? state.position_ms : target;
    calls_.report_position(state.track_id, static_cast<int32_t>(position));
    const bool at_end = fetched == Fetch::end || (length_ms > 0 && position >= length_ms);
    model_.advance(deck_, state.position_ms, position, starved, at_end);
    if (state.total > 0) {
      model_.record_margin(deck_, margin(state, position));
    }
    if (at_end) {
      return;
    }
  }
}

double DeckPlayer::margin(const DeckState& state, int64_t position_ms) {
  const int64_t length_ms = track_length_ms(state);
  if (length_ms <= 0) {
    return -1;
  }
  const int64_t cap = std::min(position_ms + kMarginCapMs, length_ms);
  const int64_t from = byte_position(state, position_ms);
  const int64_t to = byte_position(state, cap);
  int64_t ahead = from;
  uint8_t byte = 0;
  bool at_end = false;
  while (ahead < to &&
         calls_.read(state.reader, &byte, static_cast<int32_t>(ahead), 1, at_end) > 0) {
    ahead += kMarginStep;
  }
  if (ahead >= to) {
    return static_cast<double>(cap - position_ms) / 1000.0;
  }
  const double bytes_per_ms = static_cast<double>(state.total) / static_cast<double>(length_ms);
  return static_cast<double>(ahead - from) / bytes_per_ms / 1000.0;
}

// Short reads advance from and go round again. An empty range counts as read. The bytes are
// overwritten by the next read, as nothing is played aloud.
DeckPlayer::Fetch DeckPlayer::fetch(crateway_reader* reader, int64_t from, int64_t to) {
  while (from < to) {
    const auto wanted = static_cast<int32_t>(std::min<int64_t>(to - from, kReadSize));
    bool at_end = false;
    const int32_t got =
        calls_.read(reader, buffer_.data(), static_cast<int32_t>(from), wanted, at_end);
    if (got > 0) {
      from += got;
    } else if (got == -2) {
      return at_end ? Fetch::end : Fetch::not_arrived;
    } else {
      return Fetch::failed;
    }
  }
  return Fetch::read;
}

}  // namespace demo
