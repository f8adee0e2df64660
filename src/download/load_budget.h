// LoadBudget: what one load may spend before it fails, kept across all its fetches, resumes and
// start-overs: a few attempts in a row that bring no missing block, two start-overs, about
// three times the track's length received in all, and never fewer than 16 KiB in 20 s. Only
// progress (a missing block made present) refills the attempts; nothing refills the rest. Time
// in which the load's fetches were held for a playing deck (net/link_arbiter.h) is no stall:
// the window counts from the end of the last hold.
//
// Plain data of one download, used by TrackDownload under the asset's mutex; times come from
// the caller (the process clock), so the rules hold on a driven clock too.
#ifndef CRATEWAY_DOWNLOAD_LOAD_BUDGET_H
#define CRATEWAY_DOWNLOAD_LOAD_BUDGET_H

#include <array>
#include <cstdint>
#include <optional>

namespace crateway {

class LoadBudget {
 public:
  // Attempts in a row without progress that are resumed; the next one fails the load. The
  // first waits kFirstPauseMs, each later one twice as long as the one before.
  static constexpr int kAttemptsWithoutProgress = 4;
  static constexpr uint32_t kFirstPauseMs = 500;
  static constexpr int kStartOvers = 2;
  // The load receives at most kLengthsReceived times the track's length, plus kSpareBytes for
  // what is on its way when a range gives way.
  static constexpr uint64_t kLengthsReceived = 3;
  static constexpr uint64_t kSpareBytes = 1048576;
  static constexpr uint64_t kStallBytes = 16384;
  static constexpr uint64_t kStallWindowMs = 20000;
  static constexpr uint64_t kLongestGapMs = 5000;

  explicit LoadBudget(uint64_t now_ms) : started_ms_(now_ms) {}

  void received(uint64_t now_ms, uint64_t bytes);
  // The load's fetches were held until this moment (or are held still, when it is now).
  void held_until(uint64_t ms);
  // A missing block became present.
  void progressed() { attempts_ = 0; }
  // An attempt ended without bringing its part: the pause before the next one, or nothing when
  // the load has spent its attempts or stalls.
  std::optional<uint32_t> attempt_failed(uint64_t now_ms);
  // The track changed: false when the load may not start over again.
  bool start_over() { return ++start_overs_ <= kStartOvers; }
  // The load received more than a track of length may take.
  bool over_received(uint64_t length) const;
  // Fewer than kStallBytes arrived in the last kStallWindowMs of a load at least that old and
  // not held within it: for an attempt that failed.
  bool stalled(uint64_t now_ms) const;
  // The same while bytes keep arriving, a trickle: only over a window in which no two arrivals
  // lay more than kLongestGapMs apart, so that one late arrival after a silence (a clock that
  // jumped, a fetch that waited) is not taken for one.
  bool trickles(uint64_t now_ms) const;

 private:
  static constexpr size_t kSeconds = kStallWindowMs / 1000;

  const uint64_t started_ms_;
  uint64_t held_until_ms_ = 0;
  int attempts_ = 0;
  int start_overs_ = 0;
  uint64_t received_ = 0;
  uint64_t last_arrival_ms_ = 0;
  uint64_t arriving_since_ms_ = 0;  // the first arrival after the last long gap
  // Bytes received in each of the last kSeconds seconds, by second of the clock.
  std::array<uint64_t, kSeconds> bytes_in_second_{};
  std::array<uint64_t, kSeconds> second_of_slot_{};
};

}  // namespace crateway

#endif  // CRATEWAY_DOWNLOAD_LOAD_BUDGET_H
