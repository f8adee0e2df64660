// TrackDownload: the download of one track into its file, as a plan of byte-range fetches. It
// fetches the whole track first; when a reader jumps beyond what has arrived it fetches a
// priority range there, and the main fetch goes on up to where that range begins (as a part of
// its own, asked for once the range's first bytes are in, so that nothing beyond the range's
// start comes twice); whatever is still missing afterwards is filled from the first missing
// block, up to the next present block. A priority range brings a first grant before another
// wish may replace it, so decks waiting at two places are both served.
//
// Its parts keep one rule each: the answer judge decides what an answer may give, the version
// (TrackVersion) what is stored, the budget (LoadBudget) how long the load may go on. A fetch
// cut, refused or ended short is resumed from its first missing block after a pause, or from a
// new location when its location no longer answers (a fetch that meets that while a new one is
// on its way waits for it); a changed track starts over. When every block is present the file
// is byte for byte what a sequential download of one version would have written.
//
// BaseAsset owns it while the asset downloads and calls it with the asset's mutex held, on the
// threads of its fetches (also for the readers' wishes, which it looks at with every event). It
// writes PresentBlocks (its lock is taken inside the asset's mutex) and starts fetches through
// the FetchStart it was given, which never answers on the calling thread.
#ifndef CRATEWAY_DOWNLOAD_TRACK_DOWNLOAD_H
#define CRATEWAY_DOWNLOAD_TRACK_DOWNLOAD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/answer_judge.h"
#include "download/load_budget.h"
#include "download/present_blocks.h"
#include "download/range_transfer.h"
#include "download/track_file.h"
#include "download/track_version.h"
#include "net/api_response.h"
#include "net/i_networking.h"

namespace crateway {

// The readable count that the download announces stays this far behind the received count of
// the transfer that lengthens the run of blocks from the start of the file.
inline constexpr int32_t kReadableLagBytes = 32768;

// What a download event left to do besides going on.
struct DownloadTurn {
  bool go_on = true;  // keep receiving the fetch's answer
  // The load ended with this status (load::complete, download_error or storage_error).
  std::optional<int32_t> outcome;
  // A transfer to go on later: the caller carries it out once the event is dealt with.
  std::optional<TransferRestart> restart;
};

// Sends a fetch of url with headers whose events come back to the download's on_event with
// transfer. May throw std::bad_alloc.
using FetchStart = std::function<void(const std::string& url, const NameValueList& headers,
                                      const std::shared_ptr<RangeTransfer>& transfer)>;

class TrackDownload {
 public:
  // A priority range brings this much before another wish may replace it.
  static constexpr uint64_t kFirstGrantBytes = 256 * 1024;

  // network (for the spare connection) must outlive the download; fetches go out through
  // start_fetch and follow load_signal; blocks is shared with the asset's readers and is told
  // every block written; transfer_class is the one its fetches carry (null: never held), whose
  // holds the stall rule forgives. Creates or empties the file at file_path.
  TrackDownload(INetworking& network, FetchStart start_fetch, std::string location,
                std::shared_ptr<CancelSignal> load_signal, std::shared_ptr<PresentBlocks> blocks,
                const std::string& file_path, TransferClassRef transfer_class);
  ~TrackDownload();
  TrackDownload(const TrackDownload&) = delete;
  TrackDownload& operator=(const TrackDownload&) = delete;

  // Fetches the whole track. Throws std::bad_alloc when the fetch cannot be made.
  void start();

  // One event of one of its fetches.
  DownloadTurn on_event(RangeTransfer& transfer, const ApiResponse& event);
  // Starts a transfer that waited to resume again, from its first missing block.
  DownloadTurn resume(RangeTransfer& transfer);
  // The same with a new location, which every later fetch uses too; the transfers that waited
  // for it go on as well.
  DownloadTurn resume_from(RangeTransfer& transfer, const std::string& location);
  // Starts a priority range at the block a reader wished for, when that block is still neither
  // present nor arriving and the running priority range has brought its first grant.
  void serve_wish();
  // Ends every fetch; their last calls find the load over.
  void stop();

  // The track's length once the first answer told it, else 0.
  uint64_t length() const { return version_.length(); }
  // Bytes readable from the start of the file (what readers are told as available).
  uint64_t readable_from_start() const;

 private:
  using TransferPtr = std::shared_ptr<RangeTransfer>;

  uint32_t block_count() const;
  bool all_present() const;
  // Where the transfer's span ends in bytes.
  uint64_t span_end(const RangeTransfer& transfer) const;
  TransferPtr& slot(RangeTransfer::Role role);
  bool is_current(const RangeTransfer& transfer);

  // Makes a transfer of [first, end) and fetches it.
  TransferPtr launch(RangeTransfer::Role role, uint32_t first, uint32_t end);
  void retire(RangeTransfer& transfer, bool cancel_fetch);

  // Tells the budget how long the fetches were held, before it judges a stall.
  void note_hold(uint64_t now);
  DownloadTurn on_data(RangeTransfer& transfer, const ApiResponse& event);
  DownloadTurn on_end(RangeTransfer& transfer, const ApiResponse& event);
  // Judges the head of the transfer's answer; a turn when the transfer or the load cannot go on
  // with it.
  std::optional<DownloadTurn> take_head(RangeTransfer& transfer, const ApiResponse& event);
  std::optional<DownloadTurn> take_first_head(RangeTransfer& transfer, const AnswerHead& head);
  // The whole answer to a range request takes over as the main transfer, from the first byte.
  void adopt_whole(RangeTransfer& transfer);
  // Writes the part of data that lies in the transfer's span and grant (overran: some of it did
  // not); false when the file refused it.
  bool store(RangeTransfer& transfer, const char* data, size_t count, bool& overran);
  // The transfer brought every block of its span.
  bool is_span_done(const RangeTransfer& transfer) const;
  // The transfer reached the end of its span or of its answer: the plan goes on.
  DownloadTurn after(RangeTransfer& transfer);
  // The transfer's answer ended before its span did: at once when it brought something new,
  // else as a failed attempt.
  DownloadTurn after_short(RangeTransfer& transfer);
  // The transfer ended short with status: resumed later, or the end of the load.
  DownloadTurn after_failure(RangeTransfer& transfer, int32_t status);
  // The track changed: drops what is stored and fetches the whole track again, or ends the
  // load when it may not start over again.
  DownloadTurn start_over();
  // Starts the main transfer on the first missing block that no priority range claims.
  void fill();
  // Everything stored is stale.
  void drop_stored();
  // Ends every fetch of the plan and empties it.
  void end_transfers();
  // Tells the readers where the transfers stand and what is held back.
  void publish();

  INetworking& network_;
  const FetchStart start_fetch_;
  std::string location_;
  uint32_t location_generation_ = 0;
  bool relocating_ = false;  // a new location is on its way
  bool relocated_ = false;   // a new location was asked for already
  std::vector<TransferPtr> awaiting_location_;
  const std::shared_ptr<CancelSignal> load_signal_;
  const std::shared_ptr<PresentBlocks> blocks_;
  const std::shared_ptr<TrackFile> file_;
  TrackVersion version_;
  const TransferClassRef transfer_class_;
  LoadBudget budget_;
  bool ranges_served_ = true;  // the service answers ranges with parts
  TransferPtr main_;
  TransferPtr priority_;
};

}  // namespace crateway

#endif  // CRATEWAY_DOWNLOAD_TRACK_DOWNLOAD_H
