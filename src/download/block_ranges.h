// BlockRanges: which blocks of a track file are present, as an ordered set of disjoint, merged
// intervals of block numbers. A download that fetches ranges in any order records here what it
// has written, and readers ask it what they may read.
//
// Plain data with no lock of its own: PresentBlocks guards the one that an asset shares with
// its readers.
#ifndef CRATEWAY_DOWNLOAD_BLOCK_RANGES_H
#define CRATEWAY_DOWNLOAD_BLOCK_RANGES_H

#include <cstdint>
#include <map>

namespace crateway {

class BlockRanges {
 public:
  // Records blocks [first, end) as present; nothing when end <= first.
  void add(uint32_t first, uint32_t end);
  void clear() { ranges_.clear(); }

  bool empty() const { return ranges_.empty(); }
  bool contains(uint32_t block) const;
  // Whether every block of [first, end) is present (true for an empty span).
  bool covers(uint32_t first, uint32_t end) const;
  // The end of the present run that holds block, or block itself when it is missing.
  uint32_t run_end(uint32_t block) const;
  // The first present block at or after block, or limit when there is none before it.
  uint32_t next_present(uint32_t block, uint32_t limit) const;
  // The first missing block at or after block, or limit when every block up to it is present.
  uint32_t next_missing(uint32_t block, uint32_t limit) const;
  // How many blocks are present.
  uint64_t count() const;

 private:
  // The range that holds block, or end().
  std::map<uint32_t, uint32_t>::const_iterator range_of(uint32_t block) const;

  std::map<uint32_t, uint32_t> ranges_;  // first block -> end block (exclusive)
};

}  // namespace crateway

#endif  // CRATEWAY_DOWNLOAD_BLOCK_RANGES_H
