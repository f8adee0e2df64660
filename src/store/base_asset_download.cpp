// BaseAsset's part in a load (see base_asset.h): the location request, the download into the
// file, and cancellation. request_location and cancel run under the store lock on host threads
// (or at the store's start-up); start_download and on_download_event run on request threads,
// called by the loader's callbacks with the asset's mutex already held.
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "api/vocabulary/load_status.h"
#include "net/api_request.h"
#include "net/transport_code.h"
#include "store/asset_loader.h"
#include "store/base_asset.h"
#include "store/load_request.h"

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
  if (writer_ || location.empty()) {
    return false;
  }
  try {
    auto share = std::make_unique<LoadShare>(request);
    writer_ = std::make_unique<AssetWriter>(file_path_);
    state_.store(kAssetDownloading);
    network.fetch(location, &AssetLoader::download_callback, share.get(), request->transfer_cancel);
    share.release();  // the download's callback frees it at its last call
    return true;
  } catch (const std::bad_alloc&) {
    writer_.reset();
    return false;
  }
}

bool BaseAsset::on_download_event(const ApiResponse& event) {
  if (event.status == kTransportProgress) {
    if (writer_ && event.length >= 0 &&
        writer_->write(event.data, static_cast<size_t>(event.length))) {
      // The bytes this far behind the received count lie in blocks already in the file.
      notify_readers(load::progress, event.announced,
                     std::max(0, event.received - kReadableLagBytes));
      return true;
    }
    end_download(load::storage_error, 0);
    return false;
  }
  const int32_t outcome = final_outcome(event);
  end_download(outcome, event.length);
  return outcome == load::complete;
}

int32_t BaseAsset::final_outcome(const ApiResponse& event) {
  if (event.status != 200) {
    return load::download_error;
  }
  if (!writer_ || !writer_->finish()) {
    return load::storage_error;
  }
  // An answer cut short arrives as a complete one with fewer bytes than it announced.
  return event.received == event.announced ? load::complete : load::download_error;
}

void BaseAsset::end_download(int32_t outcome, int64_t length) {
  writer_.reset();
  std::string message;
  if (outcome == load::complete) {
    // Only now is the file counted as stored: a size in the track row means a whole file.
    details_.store_size(id_, static_cast<uint32_t>(length));
    size_ = static_cast<uint64_t>(length);
    state_.store(kAssetComplete);
    message = load::message(load::complete);
  } else {
    state_.store(kAssetFailed);
    message = load::kDownloadErrorMessage;
  }
  if (const std::shared_ptr<LoadRequest> request = std::exchange(load_request_, nullptr)) {
    request->end(outcome, std::move(message));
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
