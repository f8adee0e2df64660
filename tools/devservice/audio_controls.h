// AudioControls: what tests change and read of the audio endpoint while the service runs: the
// pace of its answers, whether it ignores ranges, the version of each track's audio (which
// decides its bytes and validators), and the body bytes it sent per track. DevService sets them
// from test threads, the audio route reads and counts on answer threads; the rate and the
// switch are atomics, the per-track maps are guarded by mutex_.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_AUDIO_CONTROLS_H
#define CRATEWAY_TOOLS_DEVSERVICE_AUDIO_CONTROLS_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace crateway::devservice {

class AudioControls {
 public:
  void set_rate(int64_t bytes_per_second) { rate_ = bytes_per_second; }
  int64_t rate() const { return rate_; }  // bytes per second, 0: full speed
  void set_ignore_ranges(bool ignore) { ignore_ranges_ = ignore; }
  bool ignore_ranges() const { return ignore_ranges_; }

  // The next version of a track's audio; the new version.
  int change_version(int64_t track_id);
  int version(int64_t track_id) const;  // 0 until changed

  void count_sent(int64_t track_id, int64_t bytes);
  int64_t sent(int64_t track_id) const;

 private:
  std::atomic<int64_t> rate_{0};
  std::atomic<bool> ignore_ranges_{false};
  mutable std::mutex mutex_;
  std::map<int64_t, int> versions_;  // tracks whose audio changed; guarded by mutex_
  std::map<int64_t, int64_t> sent_;  // body bytes by track; guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_AUDIO_CONTROLS_H
