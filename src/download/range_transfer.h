// RangeTransfer: one fetch of a download, from the block where its answer starts to the block
// where it stops: the whole track at first, then resumed parts, priority ranges a reader asked
// for and the fills between them. TransferRestart: a transfer that ended short and is to go on.
//
// TrackDownload makes transfers and plans with them; each is shared by the download and by its
// fetch's callback (in the store), which may outlive the download. Every field but the cancel
// signal (which locks itself) is read and written with the asset's mutex held.
#ifndef CRATEWAY_DOWNLOAD_RANGE_TRANSFER_H
#define CRATEWAY_DOWNLOAD_RANGE_TRANSFER_H

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "download/asset_writer.h"
#include "net/cancel_signal.h"

namespace crateway {

struct RangeTransfer {
  // The main transfer goes through the track from its first missing block on; the priority
  // one brings the part a reader jumped to. A download runs at most one of each.
  enum class Role { main, priority };

  // Ends with its load's transfers (load_signal) or alone (cancel).
  RangeTransfer(Role role, uint32_t first_block, uint32_t end_block, bool ranged,
                std::shared_ptr<TrackFile> file, const CancelSignal& load_signal)
      : role(role),
        first_block(first_block),
        end_block(end_block),
        asked_end(end_block),
        ranged(ranged),
        writer(std::move(file), first_block),
        follows_load(load_signal.watch([signal = cancel.get()] { signal->raise(); })) {}
  RangeTransfer(const RangeTransfer&) = delete;
  RangeTransfer& operator=(const RangeTransfer&) = delete;

  // Where this transfer's bytes began and have arrived to.
  uint64_t start() const { return static_cast<uint64_t>(first_block) * kTrackBlockBytes; }
  uint64_t front() const {
    return static_cast<uint64_t>(first_block) * kTrackBlockBytes + writer.taken();
  }
  // Running: in the plan and not waiting to resume.
  bool active() const { return !retired && !waiting; }

  // Both change once, when a whole answer to a range request takes over as the main transfer.
  Role role;
  uint32_t first_block;
  uint32_t end_block;   // stops before this block; moved closer when a priority range starts
  uint32_t asked_end;   // where its answer ends
  const bool ranged;    // asked with a Range header (all but a download's first fetch)
  bool judged = false;  // its answer's head was checked and taken
  // The end of the bytes its answer may give (its Content-Range), once judged.
  uint64_t granted_end = std::numeric_limits<uint64_t>::max();
  uint32_t location_generation = 0;  // of the location it asked
  bool progressed = false;           // it made a missing block present
  // No longer part of the plan (done, replaced, failed): its further calls only stop it.
  bool retired = false;
  // Failed and waiting to be resumed: it keeps its place in the plan until then.
  bool waiting = false;
  AssetWriter writer;
  const std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  const CancelSignal::Watch follows_load;
};

// A transfer of the download that ended short and is to go on: after a pause of pause_ms, or,
// when its location no longer answered, from a new location.
struct TransferRestart {
  std::shared_ptr<RangeTransfer> transfer;
  uint32_t pause_ms = 0;
  bool new_location = false;
};

}  // namespace crateway

#endif  // CRATEWAY_DOWNLOAD_RANGE_TRANSFER_H
