// PresentBlocks: what an asset shares with its readers about its file while it downloads:
// which blocks are present (BlockRanges), the track's length, the bytes behind the front of the
// download that are not to be read yet, where each running transfer stands, and the block a
// reader would like next. A reader reads any present range through it and, when it reads where
// nothing is present or arriving, leaves a wish that the download serves with a priority range.
//
// The asset makes it and every reader holds a share. The asset's download writes it with the
// asset's mutex held; readers read it on host threads without that mutex. Its own lock is small
// and innermost: nothing else is taken or called while it is held.
#ifndef CRATEWAY_STORE_PRESENT_BLOCKS_H
#define CRATEWAY_STORE_PRESENT_BLOCKS_H

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "store/block_ranges.h"

namespace crateway {

struct LoadRequest;

// Bytes of a running transfer: from the first block it has yet to write up to front have
// arrived (front is the end of what it received), and it goes on until to.
struct Arrival {
  uint64_t from = 0;
  uint64_t front = 0;
  uint64_t to = 0;
};

class PresentBlocks {
 public:
  // A read this far ahead of where a running transfer stands counts as arriving: the transfer
  // brings it about as soon as a new range request could, so it is not worth one.
  static constexpr uint64_t kReachAheadBytes = 256 * 1024;

  // --- The asset's side, with the asset's mutex held ---

  // A download of the load starts (or, with null, no download can serve a wish any more).
  void serve_wishes_of(const std::shared_ptr<LoadRequest>& load);
  void set_length(uint64_t length);
  void add(uint32_t first, uint32_t end);
  // Every block present: the track is complete, or starts so.
  void fill(uint64_t length);
  // Nothing present and nothing known: the file is gone or starts over.
  void clear();
  // Bytes [from, to) are present but not to be read yet (from == to: none).
  void hold_back(uint64_t from, uint64_t to);
  // Where the transfers stand (none: an empty list).
  void set_arrivals(const std::array<std::optional<Arrival>, 2>& arrivals);
  // The block a reader wished for since the last call, once.
  std::optional<uint32_t> take_wish();

  uint64_t length() const;
  bool empty() const;
  bool contains(uint32_t block) const;
  bool covers(uint32_t first, uint32_t end) const;
  uint32_t run_end(uint32_t block) const;
  uint32_t next_present(uint32_t block, uint32_t limit) const;
  uint32_t next_missing(uint32_t block, uint32_t limit) const;
  // Whether position lies in a running transfer's reach (see kReachAheadBytes).
  bool is_arriving(uint64_t position) const;

  // --- The readers' side, on host threads ---

  // How many bytes may be read from position on: up to the end of its present run, the track's
  // end or the bytes held back, whichever comes first; 0 when its block is missing.
  uint64_t readable_at(uint64_t position) const;
  // Records a wish for position's block when a download could serve it and position is neither
  // present nor arriving; true when it did, and the caller should have the download look.
  bool wish_for(uint64_t position);
  // The load whose download serves wishes, while there is one.
  std::shared_ptr<LoadRequest> serving_load() const;

 private:
  bool is_arriving_locked(uint64_t position) const;

  mutable std::mutex mutex_;
  BlockRanges present_;
  uint64_t length_ = 0;  // 0 until the first answer tells it
  uint64_t held_from_ = 0;
  uint64_t held_to_ = 0;
  std::array<std::optional<Arrival>, 2> arrivals_;
  std::optional<uint32_t> wish_;
  std::weak_ptr<LoadRequest> load_;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_PRESENT_BLOCKS_H
