// LoadBudget (see load_budget.h).
#include "download/load_budget.h"

#include <algorithm>

namespace crateway {

void LoadBudget::received(uint64_t now_ms, uint64_t bytes) {
  if (received_ == 0 || now_ms > last_arrival_ms_ + kLongestGapMs) {
    arriving_since_ms_ = now_ms;
  }
  last_arrival_ms_ = now_ms;
  received_ += bytes;
  const uint64_t second = now_ms / 1000;
  const size_t slot = second % kSeconds;
  // The slots form a ring: second 47 lands in slot 7, where second 27 was counted, so the old
  // count is dropped first.
  if (second_of_slot_[slot] != second) {
    second_of_slot_[slot] = second;
    bytes_in_second_[slot] = 0;
  }
  bytes_in_second_[slot] += bytes;
}

void LoadBudget::held_until(uint64_t ms) {
  held_until_ms_ = std::max(held_until_ms_, ms);
}

std::optional<uint32_t> LoadBudget::attempt_failed(uint64_t now_ms) {
  // Failures in a row return pauses of 500, 1000, 2000 and 4000 ms; the fifth returns nothing, as
  // does a stall at any of them.
  if (++attempts_ > kAttemptsWithoutProgress || stalled(now_ms)) {
    return std::nullopt;
  }
  return kFirstPauseMs << (attempts_ - 1);
}

bool LoadBudget::over_received(uint64_t length) const {
  // A length of 0 is unknown and sets no limit.
  return length != 0 && received_ > kLengthsReceived * length + kSpareBytes;
}

bool LoadBudget::stalled(uint64_t now_ms) const {
  if (now_ms < std::max(started_ms_, held_until_ms_) + kStallWindowMs) {
    return false;
  }
  const uint64_t second = now_ms / 1000;
  uint64_t in_window = 0;
  for (size_t slot = 0; slot < kSeconds; ++slot) {
    // Slots not refilled lately still hold old counts: at second 47, only seconds 28 to 47 pass.
    // Adding on the left avoids unsigned wrap below second 20.
    if (second_of_slot_[slot] + kSeconds > second) {
      in_window += bytes_in_second_[slot];
    }
  }
  return in_window < kStallBytes;
}

bool LoadBudget::trickles(uint64_t now_ms) const {
  return received_ != 0 && now_ms >= arriving_since_ms_ + kStallWindowMs && stalled(now_ms);
}

}  // namespace crateway
