// PresentBlocks: what an asset shares with its readers about its file while it downloads:
// which blocks are present (BlockRanges), the track's length, the bytes behind the front of the
// download that are not to be read yet, where each running transfer stands, the generation of
// the stored version, and the block a reader would like next. A reader reads any present range
// through it and, when it reads where nothing is present or arriving, leaves a wish in a slot
// that the download looks at on its own threads (at every event of its fetches) and serves with
// a priority range: a read starts nothing itself.
//
// The asset makes it and every reader holds a share. The asset's download writes it with the
// asset's mutex held; readers read it on host threads without that mutex. Its own lock is small
// and innermost: nothing else is taken or called while it is held, and nothing that waits for
// the disk or the network happens under it. The wish slot and the generation are atomics.
#ifndef CRATEWAY_DOWNLOAD_PRESENT_BLOCKS_H
#define CRATEWAY_DOWNLOAD_PRESENT_BLOCKS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "download/block_ranges.h"

namespace crateway {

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

  // Whether a download serves wishes (one that knows the track's length and is served ranges).
  void serve_wishes(bool served);
  void set_length(uint64_t length);
  // The track's duration from its metadata row, in milliseconds (0 while unknown): with the
  // length it turns a deck's position into bytes and bytes into seconds of audio.
  void set_duration_ms(int64_t ms) { duration_ms_.store(ms, std::memory_order_relaxed); }
  int64_t duration_ms() const { return duration_ms_.load(std::memory_order_relaxed); }
  void add(uint32_t first, uint32_t end);
  // Every block present: the track is complete, or starts so.
  void fill(uint64_t length);
  // Nothing present and nothing known: the file is gone or starts over. A new generation
  // begins: whatever a reader holds of the old one is stale.
  void clear();
  // Bytes [from, to) are present but not to be read yet (from == to: none).
  void hold_back(uint64_t from, uint64_t to);
  // Where the transfers stand (none: an empty list).
  void set_arrivals(const std::array<std::optional<Arrival>, 2>& arrivals);
  // The block a reader wished for and that is not served yet.
  std::optional<uint32_t> wish() const;
  // Clears the wish for block, unless a reader wished for another one meanwhile.
  void take_wish(uint32_t block);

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
  // present nor arriving; true when it did.
  bool wish_for(uint64_t position);
  // The generation of the stored version; it changes whenever stored blocks are dropped.
  uint32_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  bool is_arriving_locked(uint64_t position) const;

  mutable std::mutex mutex_;
  BlockRanges present_;
  uint64_t length_ = 0;  // 0 until the first answer tells it
  uint64_t held_from_ = 0;
  uint64_t held_to_ = 0;
  std::array<std::optional<Arrival>, 2> arrivals_;
  bool served_ = false;
  static constexpr int64_t kNoWish = -1;
  std::atomic<int64_t> wish_{kNoWish};
  std::atomic<uint32_t> generation_{0};
  std::atomic<int64_t> duration_ms_{0};
};

}  // namespace crateway

#endif  // CRATEWAY_DOWNLOAD_PRESENT_BLOCKS_H
