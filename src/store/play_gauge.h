// PlayGauge: how a reader's deck plays, for the link arbiter. A deck that reports its position
// (crateway_reportPosition) plays there; a deck that reads without reporting plays where it
// reads; a deck that has done neither for kPlayWindowMs no longer plays (it stopped, or the host
// only looked at the track). TrackPace turns a position in milliseconds into bytes and bytes
// into seconds of audio, from the track's length and its duration in the metadata row.
//
// The reader owns it. note_position runs on the host thread that reports, note_read inside the
// reader's read (it may be a host's audio thread: it only stores atomics), play_position on
// whichever thread reviews the reader. No lock.
#ifndef CRATEWAY_STORE_PLAY_GAUGE_H
#define CRATEWAY_STORE_PLAY_GAUGE_H

#include <atomic>
#include <cstdint>
#include <optional>

namespace crateway {

struct TrackPace {
  // When the metadata row has no duration: the rate of 320 kbit/s audio.
  static constexpr double kDefaultBytesPerSecond = 40000;

  uint64_t length = 0;    // bytes of the track, 0 while unknown
  int64_t length_ms = 0;  // its duration, 0 while unknown

  double bytes_per_second() const;
  uint64_t bytes_at(int64_t ms) const;
};

class PlayGauge {
 public:
  static constexpr uint64_t kPlayWindowMs = 3000;

  void note_position(int32_t ms, uint64_t now_ms);
  void note_read(int64_t position, uint64_t now_ms);

  // Where the deck plays now, in bytes; nothing when it does not play.
  std::optional<uint64_t> play_position(uint64_t now_ms, const TrackPace& pace) const;

 private:
  static constexpr uint64_t kNever = UINT64_MAX;

  std::atomic<int32_t> reported_ms_{0};
  std::atomic<uint64_t> reported_at_{kNever};
  std::atomic<int64_t> read_position_{0};
  std::atomic<uint64_t> read_at_{kNever};
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_PLAY_GAUGE_H
