// FaultTable: see fault_table.h. Every method takes mutex_.
#include "fault_table.h"

#include <utility>

namespace crateway::devservice {

// Keeps one fault per path prefix and counts its uses in take. A positive count falls to zero and
// the entry is erased; a negative one never changes and lasts until it is replaced or cleared.
// Setting a count of zero removes the entry, so none is stored with zero.
void FaultTable::set(const std::string& path_prefix, Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fault.remaining == 0) {
    faults_.erase(path_prefix);
    return;
  }
  faults_[path_prefix] = std::move(fault);
}

void FaultTable::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultTable::take(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto best = faults_.end();
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    const bool matches = path.compare(0, it->first.size(), it->first) == 0;
    // With "/v4" and "/v4/audio" set, "/v4/audio/7" takes the second.
    if (matches && (best == faults_.end() || it->first.size() > best->first.size())) {
      best = it;
    }
  }
  if (best == faults_.end()) {
    return std::nullopt;
  }
  // Copied first, so the caller sees the count before this use and the erase cannot affect the
  // result.
  Fault fault = best->second;
  if (best->second.remaining > 0 && --best->second.remaining == 0) {
    faults_.erase(best);
  }
  return fault;
}

}  // namespace crateway::devservice
