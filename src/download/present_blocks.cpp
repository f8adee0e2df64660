// PresentBlocks (see present_blocks.h): every member under mutex_, taken for one short look or
// change at a time.
#include "download/present_blocks.h"

#include <algorithm>

#include "download/track_file.h"

namespace crateway {
namespace {

using Hold = std::lock_guard<std::mutex>;

uint64_t block_of(uint64_t position) {
  return position / kTrackBlockBytes;
}

}  // namespace

void PresentBlocks::serve_wishes(bool served) {
  const Hold hold(mutex_);
  served_ = served;
  // A wish left under the earlier setting is dropped, whichever way served changes.
  wish_.store(kNoWish);
}

void PresentBlocks::set_length(uint64_t length) {
  const Hold hold(mutex_);
  length_ = length;
}

void PresentBlocks::add(uint32_t first, uint32_t end) {
  const Hold hold(mutex_);
  present_.add(first, end);
}

void PresentBlocks::fill(uint64_t length) {
  const Hold hold(mutex_);
  length_ = length;
  present_.clear();
  // Rounds up so that a partial last block counts: 1025 bytes give 2 blocks.
  present_.add(0, static_cast<uint32_t>((length + kTrackBlockBytes - 1) / kTrackBlockBytes));
  held_from_ = held_to_ = 0;
  arrivals_ = {};
  served_ = false;
  wish_.store(kNoWish);
}

void PresentBlocks::clear() {
  const Hold hold(mutex_);
  // Before anything of the new version can be written, readers see that theirs is gone.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  present_.clear();
  length_ = 0;
  held_from_ = held_to_ = 0;
  arrivals_ = {};
  wish_.store(kNoWish);
}

void PresentBlocks::hold_back(uint64_t from, uint64_t to) {
  const Hold hold(mutex_);
  held_from_ = from;
  // A to below from becomes an empty span, which holds nothing back in readable_at.
  held_to_ = std::max(from, to);
}

void PresentBlocks::set_arrivals(const std::array<std::optional<Arrival>, 2>& arrivals) {
  const Hold hold(mutex_);
  arrivals_ = arrivals;
}

std::optional<uint32_t> PresentBlocks::wish() const {
  // Read without mutex_, so polling for a wish never waits for a reader; the acquire pairs with
  // the release store in wish_for.
  const int64_t block = wish_.load(std::memory_order_acquire);
  return block == kNoWish ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(block));
}

void PresentBlocks::take_wish(uint32_t block) {
  int64_t expected = block;
  // Clears the slot only if it still names block: if a reader replaced a wish for 7 with 40,
  // take_wish(7) leaves 40 in place.
  wish_.compare_exchange_strong(expected, kNoWish, std::memory_order_acq_rel);
}

uint64_t PresentBlocks::length() const {
  const Hold hold(mutex_);
  return length_;
}

bool PresentBlocks::empty() const {
  const Hold hold(mutex_);
  return present_.empty();
}

bool PresentBlocks::contains(uint32_t block) const {
  const Hold hold(mutex_);
  return present_.contains(block);
}

bool PresentBlocks::covers(uint32_t first, uint32_t end) const {
  const Hold hold(mutex_);
  return present_.covers(first, end);
}

uint32_t PresentBlocks::run_end(uint32_t block) const {
  const Hold hold(mutex_);
  return present_.run_end(block);
}

uint32_t PresentBlocks::next_present(uint32_t block, uint32_t limit) const {
  const Hold hold(mutex_);
  return present_.next_present(block, limit);
}

uint32_t PresentBlocks::next_missing(uint32_t block, uint32_t limit) const {
  const Hold hold(mutex_);
  return present_.next_missing(block, limit);
}

bool PresentBlocks::is_arriving(uint64_t position) const {
  const Hold hold(mutex_);
  return is_arriving_locked(position);
}

// The caller must hold mutex_. It is not recursive, so wish_for calls this instead of is_arriving,
// which would lock it again.
bool PresentBlocks::is_arriving_locked(uint64_t position) const {
  return std::any_of(arrivals_.begin(), arrivals_.end(), [position](const auto& arrival) {
    // With front at 102400 and to at 1048576, positions below 364544 count as arriving; a nearer
    // to ends the reach earlier.
    return arrival && position >= arrival->from &&
           position < std::min(arrival->to, arrival->front + kReachAheadBytes);
  });
}

uint64_t PresentBlocks::readable_at(uint64_t position) const {
  const Hold hold(mutex_);
  if (position >= length_ || !present_.contains(static_cast<uint32_t>(block_of(position)))) {
    return 0;
  }
  // Held bytes give 0 although their block is present, and wish_for refuses them too, so a reader
  // can only try again later.
  if (position >= held_from_ && position < held_to_) {
    return 0;
  }
  // The cap at length_ keeps the last block's zero filling from readers: with 1500 bytes in two
  // present blocks, position 1000 gives 500, not 1048.
  uint64_t end = std::min<uint64_t>(
      static_cast<uint64_t>(present_.run_end(static_cast<uint32_t>(block_of(position)))) *
          kTrackBlockBytes,
      length_);
  // A run that reaches into the held span is cut at its start: from position 0 with bytes held
  // from 2048, 2048 are readable.
  if (position < held_from_ && end > held_from_) {
    end = held_from_;
  }
  return end - position;
}

bool PresentBlocks::wish_for(uint64_t position) {
  const Hold hold(mutex_);
  // All conditions are checked under one lock, so no block can be added between the check and the
  // wish.
  if (!served_ || length_ == 0 || position >= length_ ||
      present_.contains(static_cast<uint32_t>(block_of(position))) ||
      is_arriving_locked(position)) {
    return false;
  }
  // There is one slot for all readers, so a later wish replaces one not yet taken.
  wish_.store(static_cast<int64_t>(block_of(position)), std::memory_order_release);
  return true;
}

}  // namespace crateway
