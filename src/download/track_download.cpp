// TrackDownload (see track_download.h): the plan of fetches of one download and what each answer
// does to it. Runs under the asset's mutex, on the threads of the fetches; the fetches it starts
// answer on threads of their own.
#include "download/track_download.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "net/transport_code.h"
#include "os/clock.h"
#include "vocabulary/load_status.h"

namespace crateway {
namespace {

constexpr uint32_t kNoEnd = std::numeric_limits<uint32_t>::max();

uint64_t offset_of(uint32_t block) {
  return static_cast<uint64_t>(block) * kTrackBlockBytes;
}

uint64_t now_ms() {
  return os::clock().monotonic_ms();
}

// The location was signed for a while, or the service moved the audio: a new one may answer.
bool is_location_gone(int32_t status) {
  return status == 401 || status == 403 || status == 404 || status == 410;
}

// An answer the judge refused: not the track's bytes, but the next attempt may get them.
constexpr int32_t kRefusedAnswer = -1;

// Failures that the next attempt need not meet again: the line dropped or stalled, an answer
// cut short or refused, a service in passing trouble.
bool is_worth_resuming(int32_t status) {
  return status == kTransportSocketError || status == kTransportInvalidResponse || status == 200 ||
         status == kRefusedAnswer || status == 408 || status == 429 ||
         (status >= 500 && status <= 599);
}

DownloadTurn ended(int32_t outcome) {
  return DownloadTurn{false, outcome, std::nullopt};
}

const DownloadTurn kStop{false, std::nullopt, std::nullopt};
const DownloadTurn kGoOn{true, std::nullopt, std::nullopt};

}  // namespace

TrackDownload::TrackDownload(INetworking& network, FetchStart start_fetch, std::string location,
                             std::shared_ptr<CancelSignal> load_signal,
                             std::shared_ptr<PresentBlocks> blocks, const std::string& file_path,
                             TransferClassRef transfer_class)
    : network_(network),
      start_fetch_(std::move(start_fetch)),
      location_(std::move(location)),
      load_signal_(std::move(load_signal)),
      blocks_(std::move(blocks)),
      file_(std::make_shared<TrackFile>(TrackFile::create_for_writing(file_path))),
      transfer_class_(std::move(transfer_class)),
      budget_(now_ms()) {
  blocks_->clear();
  blocks_->serve_wishes(true);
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
  return static_cast<uint32_t>((length() + kTrackBlockBytes - 1) / kTrackBlockBytes);
}

bool TrackDownload::all_present() const {
  return length() != 0 && blocks_->covers(0, block_count());
}

uint64_t TrackDownload::span_end(const RangeTransfer& transfer) const {
  const uint64_t end = offset_of(transfer.end_block);
  return length() != 0 ? std::min(end, length()) : end;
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
  const bool ranged = length() != 0;
  auto transfer = std::make_shared<RangeTransfer>(role, first, end, ranged, file_, *load_signal_);
  transfer->location_generation = location_generation_;
  // The bytes as they are stored: an encoded body would have to be decoded into other bytes
  // than its Content-Range counts.
  NameValueList headers{{"Accept-Encoding", "identity"}};
  if (ranged) {
    const uint64_t last = std::min(offset_of(end), length()) - 1;
    headers.emplace_back("Range", fmt::format("bytes={}-{}", offset_of(first), last));
    if (std::string validator = version_.if_range(); !validator.empty()) {
      headers.emplace_back("If-Range", std::move(validator));
    }
  }
  start_fetch_(location_, headers, transfer);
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
  for (const TransferPtr& waiting : awaiting_location_) {
    retire(*waiting, true);
  }
  awaiting_location_.clear();
}

void TrackDownload::stop() {
  end_transfers();
  blocks_->serve_wishes(false);
  blocks_->set_arrivals({});
  blocks_->hold_back(0, 0);
}

void TrackDownload::note_hold(uint64_t now) {
  if (transfer_class_) {
    budget_.held_until(transfer_class_->last_held_ms(now));
  }
}

DownloadTurn TrackDownload::on_event(RangeTransfer& transfer, const ApiResponse& event) {
  if (!transfer.active()) {
    return kStop;
  }
  return event.status == kTransportProgress ? on_data(transfer, event) : on_end(transfer, event);
}

DownloadTurn TrackDownload::on_data(RangeTransfer& transfer, const ApiResponse& event) {
  if (event.length < 0) {
    return ended(load::storage_error);
  }
  const uint64_t now = now_ms();
  budget_.received(now, static_cast<uint64_t>(event.length));
  note_hold(now);
  if (budget_.trickles(now)) {
    return ended(load::download_error);  // a trickle, however many fetches it is spread over
  }
  if (!transfer.judged) {
    if (std::optional<DownloadTurn> turn = take_head(transfer, event)) {
      return *turn;
    }
  }
  if (!transfer.active()) {
    return kStop;  // a whole answer that another transfer already brings
  }
  if (budget_.over_received(length())) {
    return ended(load::download_error);
  }
  bool overran = false;
  if (!store(transfer, event.data, static_cast<size_t>(event.length), overran)) {
    return ended(load::storage_error);
  }
  if (transfer.role == RangeTransfer::Role::priority && !main_) {
    fill();  // the main transfer that gave way to the range goes on
  }
  publish();
  const bool span_done = is_span_done(transfer);
  if (overran) {
    // The answer runs on past its span (a priority range took over the rest) or past its
    // Content-Range, where nothing is the track's: the transfer ends here, its connection
    // with it, and the load goes on without it.
    if (!span_done) {
      return after_short(transfer);
    }
    retire(transfer, false);
    return after(transfer);
  }
  if (!span_done || transfer.end_block == transfer.asked_end) {
    return kGoOn;  // when the span is done, the answer ends here too: its final call comes next
  }
  // A priority range took over the rest of the span.
  retire(transfer, false);
  return after(transfer);
}

bool TrackDownload::is_span_done(const RangeTransfer& transfer) const {
  return transfer.writer.next_block() >= transfer.end_block ||
         (length() != 0 && transfer.front() >= span_end(transfer));
}

DownloadTurn TrackDownload::on_end(RangeTransfer& transfer, const ApiResponse& event) {
  if (event.status == 200 && !transfer.judged) {
    // An answer without a body: only the first fetch of an empty track may bring one.
    if (!transfer.ranged && event.announced == 0) {
      retire(transfer, false);
      return ended(load::complete);
    }
    return after_failure(transfer, kRefusedAnswer);
  }
  if (event.status == 200 && event.received == event.announced) {
    if (!is_span_done(transfer)) {
      return after_short(transfer);
    }
    retire(transfer, false);
    return after(transfer);
  }
  if (event.status == 416) {
    // The track is shorter than its first answer said: it changed under the same location.
    retire(transfer, false);
    return start_over();
  }
  return after_failure(transfer, event.status);
}

std::optional<DownloadTurn> TrackDownload::take_head(RangeTransfer& transfer,
                                                     const ApiResponse& event) {
  const AnswerHead head{event.answer_status, event.headers, event.announced};
  if (!transfer.ranged) {
    return take_first_head(transfer, head);
  }
  const Judgement judgement =
      judge_range_answer(head, transfer.start(), span_end(transfer), version_);
  switch (judgement.verdict) {
    case Verdict::too_long:
      return ended(load::download_error);
    case Verdict::refused:
      return after_failure(transfer, kRefusedAnswer);
    case Verdict::part:
      transfer.granted_end = judgement.end;
      transfer.judged = true;
      return std::nullopt;
    case Verdict::same:
      ranges_served_ = false;
      blocks_->serve_wishes(false);
      if (main_ && main_.get() != &transfer && main_->active() && !main_->ranged) {
        // The first whole fetch still runs and brings the same bytes: it goes on to the end.
        main_->end_block = main_->asked_end;
        retire(transfer, false);
        slot(transfer.role).reset();
        return kStop;
      }
      adopt_whole(transfer);
      return std::nullopt;
    case Verdict::changed:
      if (head.status == 206) {
        // A part of another version: nothing of it fits beside what is stored.
        return start_over();
      }
      if (!budget_.start_over()) {
        return ended(load::download_error);
      }
      drop_stored();
      version_.take(judgement.length, judgement.validators);
      blocks_->set_length(length());
      adopt_whole(transfer);
      return std::nullopt;
  }
  return ended(load::download_error);
}

std::optional<DownloadTurn> TrackDownload::take_first_head(RangeTransfer& transfer,
                                                           const AnswerHead& head) {
  const Judgement judgement = judge_first_answer(head);
  if (judgement.verdict != Verdict::changed) {
    return ended(load::download_error);
  }
  // Without a length there is no part to ask for: the download stays one whole fetch.
  version_.take(judgement.length, judgement.validators);
  blocks_->set_length(length());
  if (length() == 0) {
    ranges_served_ = false;
    blocks_->serve_wishes(false);
  } else {
    transfer.end_block = transfer.asked_end = block_count();
    transfer.granted_end = length();
  }
  transfer.judged = true;
  return std::nullopt;
}

void TrackDownload::adopt_whole(RangeTransfer& transfer) {
  // The blocks it brings that are present already come again with the same bytes.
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
  transfer.granted_end = length();
  transfer.judged = true;
}

bool TrackDownload::store(RangeTransfer& transfer, const char* data, size_t count, bool& overran) {
  const uint64_t at = transfer.front();
  const uint64_t limit = std::min(span_end(transfer), transfer.granted_end);
  // Bytes past the span belong to another transfer, or lie past the track's end or the grant.
  const size_t kept = at >= limit ? 0 : static_cast<size_t>(std::min<uint64_t>(count, limit - at));
  overran = kept < count;
  const uint32_t first_new = transfer.writer.next_block();
  if (kept > 0 && !transfer.writer.write(data, kept)) {
    return false;
  }
  if (length() != 0 && transfer.front() >= length() && !transfer.writer.finish()) {
    return false;  // the track's last block, zero-filled
  }
  const uint32_t end_new = transfer.writer.next_block();
  if (end_new > first_new) {
    if (!blocks_->covers(first_new, end_new)) {
      transfer.progressed = true;
      budget_.progressed();
    }
    blocks_->add(first_new, end_new);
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

DownloadTurn TrackDownload::after_short(RangeTransfer& transfer) {
  if (transfer.progressed) {
    retire(transfer, false);
    return after(transfer);
  }
  return after_failure(transfer, 200);
}

DownloadTurn TrackDownload::after_failure(RangeTransfer& transfer, int32_t status) {
  // With nothing stored there is nothing to resume from: the location or the service is at
  // fault, and the load fails as it always has.
  if (blocks_->empty() || length() == 0) {
    retire(transfer, false);
    return ended(load::download_error);
  }
  if (is_location_gone(status)) {
    if (transfer.location_generation != location_generation_ && !relocating_) {
      // It asked the old location: the new one is there already.
      transfer.waiting = true;
      publish();
      return DownloadTurn{false, std::nullopt, TransferRestart{slot(transfer.role), 0, false}};
    }
    if (relocating_) {
      transfer.waiting = true;
      awaiting_location_.push_back(slot(transfer.role));
      publish();
      return kStop;
    }
    if (relocated_) {
      retire(transfer, false);
      return ended(load::download_error);
    }
    relocating_ = relocated_ = true;
    transfer.waiting = true;
    publish();
    return DownloadTurn{false, std::nullopt, TransferRestart{slot(transfer.role), 0, true}};
  }
  const uint64_t now = now_ms();
  note_hold(now);
  const std::optional<uint32_t> pause =
      is_worth_resuming(status) ? budget_.attempt_failed(now) : std::nullopt;
  if (!pause) {
    retire(transfer, false);
    return ended(load::download_error);
  }
  transfer.waiting = true;
  publish();
  return DownloadTurn{false, std::nullopt, TransferRestart{slot(transfer.role), *pause, false}};
}

DownloadTurn TrackDownload::resume_from(RangeTransfer& transfer, const std::string& location) {
  location_ = location;
  ++location_generation_;
  relocating_ = false;
  DownloadTurn turn = resume(transfer);
  const std::vector<TransferPtr> waiting = std::move(awaiting_location_);
  awaiting_location_.clear();
  for (const TransferPtr& other : waiting) {
    if (!turn.outcome) {
      turn = resume(*other);
    }
  }
  return turn;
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
  const std::optional<uint32_t> wish = blocks_->wish();
  if (!wish || !ranges_served_ || length() == 0) {
    return;
  }
  if (priority_ && priority_->active() &&
      priority_->front() < std::min(priority_->start() + kFirstGrantBytes, span_end(*priority_))) {
    return;  // the running range brings its reader a first grant before it gives way
  }
  blocks_->take_wish(*wish);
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

DownloadTurn TrackDownload::start_over() {
  if (!budget_.start_over()) {
    return ended(load::download_error);
  }
  end_transfers();
  drop_stored();
  version_.forget();
  relocating_ = false;
  main_ = launch(RangeTransfer::Role::main, 0, kNoEnd);
  publish();
  return kStop;
}

void TrackDownload::drop_stored() {
  blocks_->clear();
  blocks_->serve_wishes(ranges_served_);
  file_->empty_out();
}

uint64_t TrackDownload::readable_from_start() const {
  const uint32_t run = blocks_->run_end(0);
  uint64_t run_bytes = offset_of(run);
  if (length() != 0) {
    run_bytes = std::min(run_bytes, length());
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
      arrivals[next++] =
          Arrival{offset_of(running.writer.next_block()), running.front(), span_end(running)};
    }
  }
  blocks_->set_arrivals(arrivals);
  const uint64_t readable = readable_from_start();
  uint64_t run_bytes = offset_of(blocks_->run_end(0));
  if (length() != 0) {
    run_bytes = std::min(run_bytes, length());
  }
  blocks_->hold_back(readable, run_bytes);
}

}  // namespace crateway
