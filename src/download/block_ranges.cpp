// BlockRanges (see block_ranges.h). Adding merges with every range it touches or overlaps, so
// no two stored ranges ever meet: a present run is always one entry.
#include "download/block_ranges.h"

#include <algorithm>
#include <iterator>

namespace crateway {

void BlockRanges::add(uint32_t first, uint32_t end) {
  if (end <= first) {
    return;
  }
  // The first range that could touch [first, end) is the one starting at or before first.
  auto next = ranges_.upper_bound(first);
  if (next != ranges_.begin() && std::prev(next)->second >= first) {
    --next;
  }
  while (next != ranges_.end() && next->first <= end) {
    first = std::min(first, next->first);
    end = std::max(end, next->second);
    next = ranges_.erase(next);
  }
  ranges_.emplace(first, end);
}

std::map<uint32_t, uint32_t>::const_iterator BlockRanges::range_of(uint32_t block) const {
  auto after = ranges_.upper_bound(block);
  if (after == ranges_.begin()) {
    return ranges_.end();
  }
  const auto range = std::prev(after);
  return block < range->second ? range : ranges_.end();
}

bool BlockRanges::contains(uint32_t block) const {
  return range_of(block) != ranges_.end();
}

bool BlockRanges::covers(uint32_t first, uint32_t end) const {
  if (end <= first) {
    return true;
  }
  const auto range = range_of(first);
  return range != ranges_.end() && range->second >= end;
}

uint32_t BlockRanges::run_end(uint32_t block) const {
  const auto range = range_of(block);
  return range != ranges_.end() ? range->second : block;
}

uint32_t BlockRanges::next_present(uint32_t block, uint32_t limit) const {
  if (contains(block)) {
    return std::min(block, limit);
  }
  const auto after = ranges_.upper_bound(block);
  return after != ranges_.end() ? std::min(after->first, limit) : limit;
}

uint32_t BlockRanges::next_missing(uint32_t block, uint32_t limit) const {
  return std::min(run_end(block), limit);
}

uint64_t BlockRanges::count() const {
  uint64_t blocks = 0;
  for (const auto& [first, end] : ranges_) {
    blocks += end - first;
  }
  return blocks;
}

}  // namespace crateway
