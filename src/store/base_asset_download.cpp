// BaseAsset's part in a load (see base_asset.h): the location request, the download into the
// file (planned by its TrackDownload), and cancellation. request_location and cancel run under
// the store lock on host threads (or at the store's start-up); start_download,
// on_download_event, resume_download and abandon_download run on request threads, called by
// the loader's callbacks with the asset's mutex already held, and serve the readers' wishes
// there too.
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "net/api_request.h"
#include "net/transport_code.h"
#include "store/asset_loader.h"
#include "store/base_asset.h"
#include "store/load_request.h"
#include "vocabulary/load_status.h"

namespace crateway {

void BaseAsset::request_location(INetworking& network, const std::string& device_id,
                                 const std::shared_ptr<LoadRequest>& request,
                                 ApiCallback answer_callback) {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  state_.store(kAssetLocating);
  load_request_ = request;
  ApiRequest location_request(download_path());
  location_request.add_header("X-FLOW-DEVICE-ID", device_id);
  auto share = std::make_unique<LoadShare>(request);
  network.send(location_request, answer_callback, share.get(), request->transfer_cancel);
  share.release();  // the location request's callback frees it at its final call
}

bool BaseAsset::start_download(INetworking& network, const std::string& location,
                               const std::shared_ptr<LoadRequest>& request) {
  if (download_ || location.empty()) {
    return false;
  }
  try {
    // Parts may reach the file in any order, so a crash could leave it as long as a whole
    // track: without a stored size it can never pass for one.
    details_.clear_size(id_);
    // Each fetch's callback holds a share of the load for as long as the fetch runs, and each
    // fetch carries the asset's transfer class, so that it goes first while a deck plays the
    // track and waits while a deck that plays another one is short of audio.
    FetchStart start_fetch = [&network, request, transfer_class = transfer_class_](
                                 const std::string& url, const NameValueList& headers,
                                 const std::shared_ptr<RangeTransfer>& transfer) {
      auto share = std::make_unique<DownloadShare>(DownloadShare{request, transfer});
      network.fetch(url, headers, &AssetLoader::download_callback, share.get(), transfer->cancel,
                    transfer_class);
      share.release();  // the fetch's callback frees it at its last call
    };
    download_ = std::make_unique<TrackDownload>(network, std::move(start_fetch), location,
                                                request->transfer_cancel, blocks_, file_path_,
                                                transfer_class_);
    state_.store(kAssetDownloading);
    download_->start();
    return true;
  } catch (const std::bad_alloc&) {
    download_.reset();
    return false;
  }
}

bool BaseAsset::on_download_event(RangeTransfer& transfer, const ApiResponse& event) {
  if (!download_) {
    return false;
  }
  handling_event_ = true;
  DownloadTurn turn;
  try {
    turn = download_->on_event(transfer, event);
  } catch (const std::bad_alloc&) {
    turn = DownloadTurn{false, load::out_of_memory, std::nullopt};
  }
  const bool go_on = finish_turn(std::move(turn), event.status == kTransportProgress);
  handling_event_ = false;
  // A reader called back from the notification may have wished for a range meanwhile.
  serve_read_wishes();
  return go_on;
}

bool BaseAsset::finish_turn(DownloadTurn turn, bool progressed) {
  if (turn.outcome) {
    end_download(*turn.outcome, turn.outcome == load::complete ? load::message(load::complete)
                                                               : load::kDownloadErrorMessage);
    return false;
  }
  if (turn.restart && load_request_) {
    load_request_->restart = std::move(turn.restart);
  }
  // After a start-over the readers' count belongs to the dropped version: they hear the new one.
  const uint32_t generation = blocks_->generation();
  if (progressed || generation != notified_generation_) {
    notified_generation_ = generation;
    const auto as_count = [](uint64_t bytes) {
      return static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX));
    };
    notify_readers(load::progress, as_count(download_->length()),
                   as_count(download_->readable_from_start()));
  }

  return turn.go_on;
}

void BaseAsset::resume_download(RangeTransfer& transfer, const std::string& location) {
  if (!download_) {
    return;
  }
  DownloadTurn turn;
  try {
    turn =
        location.empty() ? download_->resume(transfer) : download_->resume_from(transfer, location);
  } catch (const std::bad_alloc&) {
    turn = DownloadTurn{false, load::out_of_memory, std::nullopt};
  }
  finish_turn(std::move(turn), false);
  serve_read_wishes();
}

void BaseAsset::abandon_download(int32_t status, const std::string& message) {
  if (download_) {
    end_download(status, message);
  }
}

void BaseAsset::serve_read_wishes() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  if (download_ && !handling_event_) {
    download_->serve_wish();
  }
}

void BaseAsset::end_download(int32_t outcome, std::string message) {
  const uint64_t length = download_ ? download_->length() : 0;
  download_.reset();
  if (outcome == load::complete) {
    // Only now is the file counted as stored: a size in the track row means a whole file.
    details_.store_size(id_, static_cast<uint32_t>(length));
    size_ = length;
    blocks_->fill(length);
    state_.store(kAssetComplete);
  } else {
    state_.store(kAssetFailed);
  }
  if (const std::shared_ptr<LoadRequest> request = std::exchange(load_request_, nullptr)) {
    request->end(outcome, std::move(message));
    // Fetches of the download that still run stop at once, and their last calls leave the
    // asset alone, which may be gone by then.
    request->cancel();
  }
}

void BaseAsset::cancel() {
  LoadCompletion completion;
  {
    const os::recursive_mutex::scoped_lock hold(*mutex_);
    if (load_request_ == nullptr) {
      return;
    }
    completion = std::move(load_request_->completion);
    load_request_->cancel();
    load_request_.reset();
  }
  // The transfer's final call frees the request.
  if (completion) {
    completion(this, load::cancelled, load::message(load::cancelled));
  }
}

}  // namespace crateway
