// PlayGauge and TrackPace (see play_gauge.h). The position is written before its moment, and
// the moment is read first, so that a reviewer that sees a fresh moment sees its position or a
// later one.
#include "store/play_gauge.h"

namespace crateway {

double TrackPace::bytes_per_second() const {
  if (length == 0 || length_ms <= 0) {
    return kDefaultBytesPerSecond;
  }
  return static_cast<double>(length) * 1000.0 / static_cast<double>(length_ms);
}

uint64_t TrackPace::bytes_at(int64_t ms) const {
  return static_cast<uint64_t>(static_cast<double>(ms) * bytes_per_second() / 1000.0);
}

void PlayGauge::note_position(int32_t ms, uint64_t now_ms) {
  if (ms < 0) {
    return;
  }
  reported_ms_.store(ms, std::memory_order_relaxed);
  reported_at_.store(now_ms, std::memory_order_release);
}

void PlayGauge::note_read(int64_t position, uint64_t now_ms) {
  read_position_.store(position, std::memory_order_relaxed);
  read_at_.store(now_ms, std::memory_order_release);
}

std::optional<uint64_t> PlayGauge::play_position(uint64_t now_ms, const TrackPace& pace) const {
  const auto fresh = [now_ms](uint64_t at) {
    return at != kNever && (now_ms < at || now_ms - at <= kPlayWindowMs);
  };
  if (fresh(reported_at_.load(std::memory_order_acquire))) {
    return pace.bytes_at(reported_ms_.load(std::memory_order_relaxed));
  }
  if (fresh(read_at_.load(std::memory_order_acquire))) {
    return static_cast<uint64_t>(read_position_.load(std::memory_order_relaxed));
  }
  return std::nullopt;
}

}  // namespace crateway
