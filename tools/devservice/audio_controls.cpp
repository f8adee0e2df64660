// AudioControls: see audio_controls.h. The methods on the maps take mutex_.
#include "audio_controls.h"

namespace crateway::devservice {

// Keeps a version number and a byte total per track in two maps under one mutex; the writers
// create a missing entry, the readers answer 0 without adding one.
int AudioControls::change_version(int64_t track_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A new entry starts at 0, so the first change returns 1.
  return ++versions_[track_id];
}

int AudioControls::version(int64_t track_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = versions_.find(track_id);
  return found != versions_.end() ? found->second : 0;
}

void AudioControls::count_sent(int64_t track_id, int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  sent_[track_id] += bytes;
}

int64_t AudioControls::sent(int64_t track_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sent_.find(track_id);
  return found != sent_.end() ? found->second : 0;
}

}  // namespace crateway::devservice
