// TrackDownload (see track_download.h): the plan of fetches of one download and what each answer
// does to it. Runs under the asset's mutex, on the request threads of the fetches and on a
// reader's host thread for a wish; the fetches it starts answer on threads of their own.
#include "store/track_download.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "api/vocabulary/load_status.h"
#include "net/transport_code.h"
#include "store/asset_loader.h"
#include "store/load_request.h"
#include "store/range_answer.h"

namespace crateway {
namespace {

constexpr uint32_t kNoEnd = std::numeric_limits<uint32_t>::max();

uint64_t offset_of(uint32_t block) {
  return static_cast<uint64_t>(block) * kTrackBlockBytes;
}

// The location was signed for a while, or the service moved the audio: a new one may answer.
bool is_location_gone(int32_t status) {
  return status == 401 || status == 403 || status == 404 || status == 410;
}

// Failures that the next attempt need not meet again: the line dropped or stalled, an answer
// cut short (a final success with fewer bytes than announced), a service in passing trouble.
bool is_worth_resuming(int32_t status) {
  return status == kTransportSocketError || status == kTransportInvalidResponse || status == 200 ||
         status == 408 || status == 429 || (status >= 500 && status <= 599);
}

DownloadTurn ended(int32_t outcome) {
  return DownloadTurn{false, outcome};
}

constexpr DownloadTurn kStop{false, std::nullopt};
constexpr DownloadTurn kGoOn{true, std::nullopt};

}  // namespace

TrackDownload::TrackDownload(INetworking& network, std::string location,
                             std::shared_ptr<LoadRequest> load,
                             std::shared_ptr<PresentBlocks> blocks, const std::string& file_path)
    : network_(network),
      location_(std::move(location)),
      load_(std::move(load)),
      blocks_(std::move(blocks)),
      file_(std::make_shared<TrackFile>(TrackFile::create_for_writing(file_path))) {
  blocks_->clear();
  blocks_->serve_wishes_of(load_);
}

TrackDownload::~TrackDownload() {
  stop();
}

void TrackDownload::start() {
  // The fetch holds its connection for as long as the track takes. A reader's jump ahead goes
  // out on a second one, ready before the line fills: a handshake that has to cross a full
  // line waits behind its bytes, or is lost there and retried a second later.
  network_.open_spare_connection(location_);
  main_ = launch(RangeTransfer::Role::main, 0, kNoEnd);
  publish();
}

uint32_t TrackDownload::block_count() const {
  return static_cast<uint32_t>((length_ + kTrackBlockBytes - 1) / kTrackBlockBytes);
}

bool TrackDownload::all_present() const {
  return length_ != 0 && blocks_->covers(0, block_count());
}

TrackDownload::TransferPtr& TrackDownload::slot(RangeTransfer::Role role) {
  return role == RangeTransfer::Role::main ? main_ : priority_;
}

bool TrackDownload::is_current(const RangeTransfer& transfer) {
  return slot(transfer.role).get() == &transfer;
}

TrackDownload::TransferPtr TrackDownload::launch(RangeTransfer::Role role, uint32_t first,
                                                 uint32_t end) {
  // Only the first fetch of a download asks for the whole track: every later one knows its
  // length and asks for exactly the blocks it is to bring, so that its answer ends there and
  // its connection stays fit for the next request.
  const bool ranged = length_ != 0;
  auto transfer =
      std::make_shared<RangeTransfer>(role, first, end, ranged, file_, *load_->transfer_cancel);
  NameValueList headers;
  if (ranged) {
    const uint64_t last = std::min(offset_of(end), length_) - 1;
    headers.emplace_back("Range", fmt::format("bytes={}-{}", offset_of(first), last));
    if (!validator_.empty()) {
      headers.emplace_back("If-Range", validator_);
    }
  }
  auto share = std::make_unique<DownloadShare>(DownloadShare{load_, transfer});
  network_.fetch(location_, headers, &AssetLoader::download_callback, share.get(),
                 transfer->cancel);
  share.release();  // the fetch's callback frees it at its last call
  return transfer;
}

void TrackDownload::retire(RangeTransfer& transfer, bool cancel_fetch) {
  transfer.retired = true;
  transfer.waiting = false;
  if (cancel_fetch) {
    transfer.cancel->raise();
  }
}

void TrackDownload::end_transfers() {
  for (TransferPtr* transfer : {&main_, &priority_}) {
    if (*transfer) {
      retire(**transfer, true);
      transfer->reset();
    }
  }
}

void TrackDownload::stop() {
  end_transfers();
  blocks_->serve_wishes_of(nullptr);
  blocks_->set_arrivals({});
  blocks_->hold_back(0, 0);
}

DownloadTurn TrackDownload::on_event(RangeTransfer& transfer, const ApiResponse& event) {
  if (!transfer.active()) {
    return kStop;
  }
  return event.status == kTransportProgress ? on_data(transfer, event) : on_end(transfer, event);
}

DownloadTurn TrackDownload::on_data(RangeTransfer& transfer, const ApiResponse& event) {
  if (!transfer.judged && !take_head(transfer, event)) {
    return ended(load::download_error);
  }
  if (!transfer.active()) {
    return kStop;  // a whole answer that another transfer already brings
  }
  if (event.length < 0 || !store(transfer, event.data, static_cast<size_t>(event.length))) {
    return ended(load::storage_error);
  }
  if (transfer.role == RangeTransfer::Role::priority && !main_) {
    fill();  // the main transfer that gave way to the range goes on
  }
  publish();
  if (transfer.writer.next_block() < transfer.end_block) {
    return kGoOn;
  }
  if (transfer.end_block == transfer.asked_end) {
    return kGoOn;  // the answer ends here too: its final call comes next
  }
  // A priority range took over the rest of the span.
  retire(transfer, false);
  return after(transfer);
}

DownloadTurn TrackDownload::on_end(RangeTransfer& transfer, const ApiResponse& event) {
  const bool whole = event.status == 200 && event.received == event.announced;
  if (whole && !transfer.judged) {
    // An answer without a body: only the first fetch of an empty track may bring one.
    retire(transfer, false);
    return transfer.ranged ? ended(load::download_error) : ended(load::complete);
  }
  if (whole) {
    retire(transfer, false);
    return after(transfer);
  }
  if (event.status == 416) {
    // The track is shorter than its first answer said: it changed under the same location.
    retire(transfer, false);
    if (++failures_ > kResumeLimit) {
      return ended(load::download_error);
    }
    start_over();
    return kStop;
  }
  return after_failure(transfer, event.status);
}

bool TrackDownload::take_head(RangeTransfer& transfer, const ApiResponse& event) {
  if (!transfer.ranged) {
    if (event.answer_status != 200) {
      return false;
    }
    // Without a length there is no part to ask for: the download stays one whole fetch.
    length_ = event.announced > 0 ? static_cast<uint64_t>(event.announced) : 0;
    validator_ = validator_of(event.headers);
    blocks_->set_length(length_);
    if (length_ == 0) {
      ranges_served_ = false;
      blocks_->serve_wishes_of(nullptr);
    } else {
      transfer.end_block = transfer.asked_end = block_count();
    }
    transfer.judged = true;
    return true;
  }
  const RangeVerdict verdict =
      judge_range_answer(event.answer_status, event.headers, event.announced,
                         offset_of(transfer.first_block), length_, validator_);
  if (verdict == RangeVerdict::refused) {
    return false;
  }
  if (verdict == RangeVerdict::part) {
    transfer.judged = true;
    return true;
  }
  if (verdict == RangeVerdict::ignored) {
    ranges_served_ = false;
    blocks_->serve_wishes_of(nullptr);
    if (main_ && main_.get() != &transfer && main_->active() && !main_->ranged) {
      // The first whole fetch still runs and brings the same bytes: it goes on to the end.
      main_->end_block = main_->asked_end;
      retire(transfer, false);
      slot(transfer.role).reset();
      return true;
    }
  } else {
    // The track changed: the new answer's version and length are the ones to keep.
    drop_stored();
    validator_ = validator_of(event.headers);
    if (event.announced > 0) {
      length_ = static_cast<uint64_t>(event.announced);
    }
    blocks_->set_length(length_);
  }
  // The whole answer takes over as the main transfer, from the first byte; the blocks it
  // brings that are present already come again with the same bytes.
  TransferPtr adopted = slot(transfer.role);
  for (TransferPtr* other : {&main_, &priority_}) {
    if (*other && other->get() != &transfer) {
      retire(**other, true);
    }
  }
  priority_.reset();
  main_ = std::move(adopted);
  transfer.role = RangeTransfer::Role::main;
  transfer.first_block = 0;
  transfer.writer = AssetWriter(file_, 0);
  transfer.end_block = transfer.asked_end = block_count();
  transfer.judged = true;
  return true;
}

bool TrackDownload::store(RangeTransfer& transfer, const char* data, size_t count) {
  const uint64_t at = transfer.front();
  uint64_t limit = offset_of(transfer.end_block);
  if (length_ != 0) {
    limit = std::min(limit, length_);
  }
  // Bytes past the span belong to another transfer, or lie past the track's end.
  const size_t kept = at >= limit ? 0 : static_cast<size_t>(std::min<uint64_t>(count, limit - at));
  const uint32_t first_new = transfer.writer.next_block();
  if (kept > 0 && !transfer.writer.write(data, kept)) {
    return false;
  }
  if (length_ != 0 && transfer.front() >= length_ && !transfer.writer.finish()) {
    return false;  // the track's last block, zero-filled
  }
  const uint32_t end_new = transfer.writer.next_block();
  if (end_new > first_new) {
    blocks_->add(first_new, end_new);
    failures_ = 0;
  }
  return true;
}

DownloadTurn TrackDownload::after(RangeTransfer& transfer) {
  if (all_present()) {
    return ended(load::complete);
  }
  if (is_current(transfer)) {
    slot(transfer.role).reset();
  }
  if (!main_) {
    fill();
  }
  publish();
  return kStop;
}

DownloadTurn TrackDownload::after_failure(RangeTransfer& transfer, int32_t status) {
  // With nothing stored there is nothing to resume from: the location or the service is at
  // fault, and the load fails as it always has.
  if (blocks_->empty() || length_ == 0) {
    retire(transfer, false);
    return ended(load::download_error);
  }
  if (is_location_gone(status)) {
    if (relocated_) {
      retire(transfer, false);
      return ended(load::download_error);
    }
    relocated_ = true;
    transfer.waiting = true;
    load_->restart = TransferRestart{slot(transfer.role), 0, true};
    publish();
    return kStop;
  }
  if (!is_worth_resuming(status) || ++failures_ > kResumeLimit) {
    retire(transfer, false);
    return ended(load::download_error);
  }
  transfer.waiting = true;
  load_->restart = TransferRestart{slot(transfer.role), kFirstPauseMs << (failures_ - 1), false};
  publish();
  return kStop;
}

DownloadTurn TrackDownload::resume_from(RangeTransfer& transfer, const std::string& location) {
  location_ = location;
  return resume(transfer);
}

DownloadTurn TrackDownload::resume(RangeTransfer& transfer) {
  if (!transfer.waiting || !is_current(transfer)) {
    return kStop;  // a priority range replaced it meanwhile
  }
  retire(transfer, false);
  slot(transfer.role).reset();
  if (all_present()) {
    return ended(load::complete);
  }
  if (transfer.role == RangeTransfer::Role::priority) {
    const uint32_t first = blocks_->next_missing(transfer.writer.next_block(), transfer.end_block);
    if (first < transfer.end_block) {
      priority_ = launch(RangeTransfer::Role::priority, first,
                         blocks_->next_present(first, transfer.end_block));
    }
  }
  if (!main_) {
    fill();
  }
  publish();
  return kStop;
}

void TrackDownload::fill() {
  const uint32_t count = block_count();
  uint32_t first = blocks_->next_missing(0, count);
  if (priority_ && first >= priority_->writer.next_block() && first < priority_->end_block) {
    first = blocks_->next_missing(priority_->end_block, count);
  }
  if (first >= count) {
    return;  // the priority range brings the rest
  }
  uint32_t end = blocks_->next_present(first, count);
  if (priority_ && priority_->writer.next_block() > first) {
    end = std::min(end, priority_->writer.next_block());
  }
  main_ = launch(RangeTransfer::Role::main, first, end);
}

void TrackDownload::serve_wish() {
  const std::optional<uint32_t> wish = blocks_->take_wish();
  if (!wish || !ranges_served_ || length_ == 0) {
    return;
  }
  const uint32_t block = *wish;
  const uint32_t count = block_count();
  if (block >= count || blocks_->contains(block) || blocks_->is_arriving(offset_of(block))) {
    return;
  }
  uint32_t end = blocks_->next_present(block, count);
  if (main_) {
    RangeTransfer& main = *main_;
    if (main.writer.next_block() > block) {
      end = std::min(end, main.writer.next_block());
    } else if (block < main.end_block) {
      main.end_block = block;  // the main transfer stops where the range begins
      if (main.active()) {
        // Its answer runs on past the range's start, and whatever is on its way from there
        // would come twice. It gives way now and goes on, up to the range, as a part of its
        // own once the range's first bytes are in (and until then leaves it the line).
        retire(main, true);
        main_.reset();
      }
    }
  }
  try {
    TransferPtr replacement = launch(RangeTransfer::Role::priority, block, end);
    if (priority_) {
      retire(*priority_, true);
    }
    priority_ = std::move(replacement);
  } catch (const std::bad_alloc&) {
    return;  // the reader asks again with its next read
  }
  publish();
}

void TrackDownload::start_over() {
  end_transfers();
  drop_stored();
  length_ = 0;
  validator_.clear();
  main_ = launch(RangeTransfer::Role::main, 0, kNoEnd);
  publish();
}

void TrackDownload::drop_stored() {
  blocks_->clear();
  file_->empty_out();
}

uint64_t TrackDownload::readable_from_start() const {
  const uint32_t run = blocks_->run_end(0);
  uint64_t run_bytes = offset_of(run);
  if (length_ != 0) {
    run_bytes = std::min(run_bytes, length_);
  }
  // While the main transfer lengthens the run from the start, its last 32 KiB are held back:
  // the rule readers have always known. A range elsewhere is readable as soon as it is written.
  if (main_ && !main_->retired && main_->writer.next_block() == run) {
    const uint64_t front = main_->front();
    const auto lag = static_cast<uint64_t>(kReadableLagBytes);
    return front > lag ? std::min(front - lag, run_bytes) : 0;
  }
  return run_bytes;
}

void TrackDownload::publish() {
  std::array<std::optional<Arrival>, 2> arrivals;
  size_t next = 0;
  for (const TransferPtr* transfer : {&main_, &priority_}) {
    if (*transfer && (*transfer)->active()) {
      const RangeTransfer& running = **transfer;
      uint64_t to = offset_of(running.end_block);
      if (length_ != 0) {
        to = std::min(to, length_);
      }
      arrivals[next++] = Arrival{offset_of(running.writer.next_block()), running.front(), to};
    }
  }
  blocks_->set_arrivals(arrivals);
  const uint64_t readable = readable_from_start();
  uint64_t run_bytes = offset_of(blocks_->run_end(0));
  if (length_ != 0) {
    run_bytes = std::min(run_bytes, length_);
  }
  blocks_->hold_back(readable, run_bytes);
}

}  // namespace crateway
