// TrackDownload: the download of one track into its file, as a plan of byte-range fetches. It
// fetches the whole track first; when a reader jumps beyond what has arrived it fetches a
// priority range there, and the main fetch goes on up to where that range begins (as a part of
// its own, asked for once the range's first bytes are in, so that nothing beyond the range's
// start comes twice); whatever is still missing afterwards is filled from the first missing
// block, up to the next present block. A fetch cut or stalled after whole blocks arrived is resumed
// from its first missing block, a few times with growing pauses (or, when its location no longer
// answers, from a new location), so that nothing stored is fetched again; the load fails only when
// that is over. Every part is checked against the first answer: a range must come back as that part
// of a track of the same length, and with the version (validator) of the first answer as If-Range;
// a whole answer instead means the service ignores ranges (the main fetch then goes through the
// whole track) or that the track changed (what is stored is dropped and the download starts
// over). When every block is present the file is byte for byte what a sequential download
// would have written.
//
// BaseAsset owns it while the asset downloads and calls it with the asset's mutex held, on the
// request threads of its fetches and on the host thread of a reader whose wish it serves. It
// writes PresentBlocks (its lock is taken inside the asset's mutex) and starts fetches through
// the request layer, which never answers on the calling thread.
#ifndef CRATEWAY_STORE_TRACK_DOWNLOAD_H
#define CRATEWAY_STORE_TRACK_DOWNLOAD_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/api_response.h"
#include "net/i_networking.h"
#include "store/present_blocks.h"
#include "store/range_transfer.h"
#include "store/track_file.h"

namespace crateway {

struct LoadRequest;

// The readable count that the download announces stays this far behind the received count of
// the transfer that lengthens the run of blocks from the start of the file.
inline constexpr int32_t kReadableLagBytes = 32768;

// What a download event left to do besides going on.
struct DownloadTurn {
  bool go_on = true;  // keep receiving the fetch's answer
  // The load ended with this status (load::complete, download_error or storage_error).
  std::optional<int32_t> outcome;
};

class TrackDownload {
 public:
  // A cut transfer is resumed after these many failed attempts in a row at most, waiting
  // kFirstPauseMs before the first and twice as long before each next one.
  static constexpr int kResumeLimit = 4;
  static constexpr uint32_t kFirstPauseMs = 500;

  // network must outlive the download's fetches; blocks is shared with the asset's readers and
  // is told every block written. Creates or empties the file at file_path.
  TrackDownload(INetworking& network, std::string location, std::shared_ptr<LoadRequest> load,
                std::shared_ptr<PresentBlocks> blocks, const std::string& file_path);
  ~TrackDownload();
  TrackDownload(const TrackDownload&) = delete;
  TrackDownload& operator=(const TrackDownload&) = delete;

  // Fetches the whole track. Throws std::bad_alloc when the fetch cannot be made.
  void start();

  // One event of one of its fetches.
  DownloadTurn on_event(RangeTransfer& transfer, const ApiResponse& event);
  // Starts a transfer that waited to resume again, from its first missing block.
  DownloadTurn resume(RangeTransfer& transfer);
  // The same with a new location, which every later fetch uses too.
  DownloadTurn resume_from(RangeTransfer& transfer, const std::string& location);
  // Starts a priority range at the block a reader wished for, when that block is still neither
  // present nor arriving; a running priority range gives way to it.
  void serve_wish();
  // Ends every fetch; their last calls find the load over.
  void stop();

  // The track's length once the first answer told it, else 0.
  uint64_t length() const { return length_; }
  // Bytes readable from the start of the file (what readers are told as available).
  uint64_t readable_from_start() const;

 private:
  using TransferPtr = std::shared_ptr<RangeTransfer>;

  uint32_t block_count() const;
  bool all_present() const;
  // The slot a transfer of this role holds.
  TransferPtr& slot(RangeTransfer::Role role);
  bool is_current(const RangeTransfer& transfer);

  // Makes a transfer of [first, end) and fetches it.
  TransferPtr launch(RangeTransfer::Role role, uint32_t first, uint32_t end);
  void retire(RangeTransfer& transfer, bool cancel_fetch);

  DownloadTurn on_data(RangeTransfer& transfer, const ApiResponse& event);
  DownloadTurn on_end(RangeTransfer& transfer, const ApiResponse& event);
  // Checks the head of the transfer's answer; false when the load cannot go on with it.
  bool take_head(RangeTransfer& transfer, const ApiResponse& event);
  // Writes the part of data that lies in the transfer's span; false when the file refused it.
  bool store(RangeTransfer& transfer, const char* data, size_t count);
  // The transfer reached the end of its span or of its answer: the plan goes on.
  DownloadTurn after(RangeTransfer& transfer);
  // The transfer ended short with status: resumed later, or the end of the load.
  DownloadTurn after_failure(RangeTransfer& transfer, int32_t status);
  // Starts the main transfer on the first missing block that no priority range claims.
  void fill();
  // Everything stored is stale: the track changed under the same location.
  void drop_stored();
  // Drops what is stored and fetches the whole track again, as at the start.
  void start_over();
  // Ends every fetch of the plan and empties it.
  void end_transfers();
  // Tells the readers where the transfers stand and what is held back.
  void publish();

  INetworking& network_;
  std::string location_;
  const std::shared_ptr<LoadRequest> load_;
  const std::shared_ptr<PresentBlocks> blocks_;
  const std::shared_ptr<TrackFile> file_;
  uint64_t length_ = 0;
  std::string validator_;
  bool ranges_served_ = true;  // the service answers ranges with parts
  bool relocated_ = false;     // a new location was asked for already
  int failures_ = 0;           // fetches in a row that ended short without a new block
  TransferPtr main_;
  TransferPtr priority_;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_TRACK_DOWNLOAD_H
