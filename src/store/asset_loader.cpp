// AssetLoader (see asset_loader.h). A load request travels through the request layer as a
// share (LoadShare, or DownloadShare for a fetch of the download) that each transfer's callback
// owns: the callback copies the share for the length of the call, so the request and its mutex
// stay alive until the mutex is released, and frees the transfer's share at the transfer's
// last call. A pause before a resume runs on the thread of the fetch that ended, after its
// answer is over, with no lock held.
#include "store/asset_loader.h"

#include <memory>
#include <new>
#include <utility>

#include "download/range_transfer.h"
#include "net/transport_code.h"
#include "os/clock.h"
#include "vocabulary/load_status.h"

namespace crateway {
namespace {

using MutexHold = os::recursive_mutex::scoped_lock;

// Frees a fetch's share at that fetch's last call.
void drop_share(DownloadShare* share) {
  const std::unique_ptr<DownloadShare> owned(share);
}

// Calls the completion of an ended load once the mutex is released.
void conclude(LoadRequest& request, MutexHold& hold) {
  if (!request.ending) {
    return;
  }
  LoadEnding ending = std::move(*request.ending);
  request.ending.reset();
  IAsset* asset = request.asset;
  hold.unlock();
  if (ending.completion) {
    ending.completion(asset, ending.status, ending.message);
  }
}

// Detaches the load from its asset and ends it: the location answer could not be used.
void end_at_answer(LoadRequest& request, int32_t status, std::string message) {
  request.asset->forget_load_request();
  request.end(status, std::move(message));
}

}  // namespace

AssetLoader::AssetLoader(INetworking& network, std::string device_id,
                         std::shared_ptr<PlayReview> play_review)
    : network_(network), device_id_(std::move(device_id)), play_review_(std::move(play_review)) {}

bool AssetLoader::start(IAsset& asset, LoadCompletion completion) {
  std::shared_ptr<LoadRequest> request;
  try {
    request = std::make_shared<LoadRequest>(*this, asset, std::move(completion), asset.mutex());
  } catch (const std::bad_alloc&) {
    // Still ours: the completion moves only into a request whose memory was obtained.
    completion(&asset, load::out_of_memory, load::message(load::out_of_memory));
    return false;
  }
  request->play_review = play_review_;
  MutexHold hold(*request->mutex);
  try {
    asset.request_location(network_, device_id_, request, &AssetLoader::answer_callback);
  } catch (const std::bad_alloc&) {
    // The location request could not even be described, so nothing went out.
    end_at_answer(*request, load::out_of_memory, load::message(load::out_of_memory));
  }
  // The request layer never answers on this thread, so only a load that could not go out has
  // ended here.
  conclude(*request, hold);
  return true;
}

bool AssetLoader::answer_callback(void* context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return true;
  }
  // The final call: the location request's share goes with it.
  const std::unique_ptr<LoadShare> share(static_cast<LoadShare*>(context));
  const std::shared_ptr<LoadRequest> request = *share;
  MutexHold hold(*request->mutex);
  if (request->cancelled) {
    return false;  // the load already ended with its cancellation; this late answer is dropped
  }
  if (response.status == 200) {
    use_location_answer(request, response);
  } else {
    LoadEnding failure = failed_answer(response.status);
    end_at_answer(*request, failure.status, std::move(failure.message));
  }
  conclude(*request, hold);
  return false;
}

LoadEnding AssetLoader::failed_answer(int32_t status) {
  switch (status) {
    case kTransportSocketError:
      return {nullptr, load::connection_failed, load::message(load::connection_failed)};
    case 404:
      return {nullptr, load::unknown_track, load::message(load::unknown_track)};
    case 409:
      return {nullptr, load::device_in_use, load::message(load::device_in_use)};
    default:
      return {nullptr, load::download_error, load::kAnswerErrorPrefix + std::to_string(status)};
  }
}

void AssetLoader::use_location_answer(const std::shared_ptr<LoadRequest>& request,
                                      const ApiResponse& response) {
  IAsset& asset = *request->asset;
  const JsonPtr answer(response.data != nullptr ? json_parse(response.data) : nullptr);
  if (!answer) {
    end_at_answer(*request, load::download_error, load::kParseFailedMessage);
    return;
  }
  const std::string location = asset.location_of(answer.get());
  if (location.empty()) {
    end_at_answer(*request, load::download_error, load::kNoLocationMessage);
    return;
  }
  if (!asset.save_details(answer.get())) {
    end_at_answer(*request, load::download_error, load::kSaveFailedMessage);
    return;
  }
  if (!asset.start_download(request->loader->network_, location, request)) {
    end_at_answer(*request, load::download_error, load::kDownloadErrorMessage);
  }
}

bool AssetLoader::download_callback(void* context, const ApiResponse& event) {
  auto* share = static_cast<DownloadShare*>(context);
  const DownloadShare held = *share;
  MutexHold hold(*held.load->mutex);
  const bool go_on =
      !held.load->cancelled && held.load->asset->on_download_event(*held.transfer, event);
  if (!go_on || event.status != kTransportProgress) {
    // The fetch's last call: it stops here, or this is its final call.
    drop_share(share);
  }
  if (held.load->restart) {
    restart_transfer(held.load, hold);
  }
  // Bytes that take the link: a deck that began to play meanwhile is to be counted now.
  const std::shared_ptr<PlayReview> review =
      go_on && event.status == kTransportProgress ? held.load->play_review : nullptr;
  conclude(*held.load, hold);
  if (review) {
    hold.unlock();
    review->soon();
  }
  return go_on;
}

void AssetLoader::restart_transfer(const std::shared_ptr<LoadRequest>& request, MutexHold& hold) {
  const TransferRestart restart = std::move(*request->restart);
  request->restart.reset();
  IAsset& asset = *request->asset;
  if (restart.new_location) {
    try {
      ApiRequest location_request(asset.download_path());
      location_request.add_header("X-FLOW-DEVICE-ID", request->loader->device_id_);
      auto share = std::make_unique<DownloadShare>(DownloadShare{request, restart.transfer});
      request->loader->network_.send(location_request, &AssetLoader::new_location_callback,
                                     share.get(), request->transfer_cancel);
      share.release();  // the answer's callback frees it at its final call
    } catch (const std::bad_alloc&) {
      asset.abandon_download(load::out_of_memory, load::message(load::out_of_memory));
    }
    return;
  }
  hold.unlock();
  {
    os::PauseBreak pause_break;
    const CancelSignal::Watch cancelled =
        request->transfer_cancel->watch([&pause_break] { pause_break.end(); });
    os::clock().pause_ms(restart.pause_ms, pause_break);
  }
  hold.lock();
  if (!request->cancelled) {
    request->asset->resume_download(*restart.transfer, "");
  }
}

bool AssetLoader::new_location_callback(void* context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return true;
  }
  const std::unique_ptr<DownloadShare> share(static_cast<DownloadShare*>(context));
  const std::shared_ptr<LoadRequest> request = share->load;
  MutexHold hold(*request->mutex);
  if (request->cancelled) {
    return false;
  }
  IAsset& asset = *request->asset;
  if (response.status != 200) {
    const LoadEnding failure = failed_answer(response.status);
    asset.abandon_download(failure.status, failure.message);
  } else {
    const JsonPtr answer(response.data != nullptr ? json_parse(response.data) : nullptr);
    const std::string location = answer ? asset.location_of(answer.get()) : "";
    if (location.empty()) {
      asset.abandon_download(load::download_error,
                             answer ? load::kNoLocationMessage : load::kParseFailedMessage);
    } else {
      asset.resume_download(*share->transfer, location);
    }
  }
  conclude(*request, hold);
  return false;
}

}  // namespace crateway
