// AssetLoader (see asset_loader.h). A load request travels through the request layer as the
// plain context pointer of its callbacks, so it is adopted by a std::unique_ptr at the one place
// where each path frees it. Every callback copies the shared reference to the asset's mutex
// before locking, so the mutex stays alive until it is released even when the request (and with
// it the asset's last other reference) is freed meanwhile.
#include "store/asset_loader.h"

#include <memory>
#include <new>
#include <utility>

#include "api/vocabulary/load_status.h"
#include "net/transport_code.h"

namespace crateway {
namespace {

using MutexHold = os::recursive_mutex::scoped_lock;

void free_request(LoadRequest* request) {
  const std::unique_ptr<LoadRequest> owned(request);
}

// Frees the request of an ended load and calls its completion once the mutex is released. A
// request being handed over further up this thread's stack is left to that frame.
void conclude(LoadRequest* request, MutexHold& hold) {
  if (request->handing_over || !request->ending) {
    return;
  }
  LoadEnding ending = std::move(*request->ending);
  IAsset* asset = request->asset;
  hold.unlock();
  free_request(request);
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

AssetLoader::AssetLoader(INetworking& network, std::string device_id)
    : network_(network), device_id_(std::move(device_id)) {}

bool AssetLoader::start(IAsset& asset, LoadCompletion completion) {
  std::unique_ptr<LoadRequest> owned;
  try {
    owned = std::make_unique<LoadRequest>(*this, asset, std::move(completion), asset.mutex());
  } catch (const std::bad_alloc&) {
    // Still ours: the completion moves only into a request whose memory was obtained.
    completion(&asset, load::out_of_memory, load::message(load::out_of_memory));
    return false;
  }
  // From here the request belongs to the transport callbacks (or, when no request can go out,
  // to this frame's conclude).
  LoadRequest* request = owned.release();
  const std::shared_ptr<os::recursive_mutex> mutex = request->mutex;
  MutexHold hold(*mutex);
  request->handing_over = true;
  try {
    asset.request_location(network_, device_id_, request, &AssetLoader::answer_callback);
  } catch (const std::bad_alloc&) {
    // The location request could not even be described, so nothing went out.
    end_at_answer(*request, load::out_of_memory, load::message(load::out_of_memory));
  }
  request->handing_over = false;
  conclude(request, hold);
  return true;
}

bool AssetLoader::answer_callback(void* context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return true;
  }
  auto* request = static_cast<LoadRequest*>(context);
  const std::shared_ptr<os::recursive_mutex> mutex = request->mutex;
  MutexHold hold(*mutex);
  if (request->cancelled) {
    // The load already ended with its cancellation; this late answer is dropped.
    if (!request->handing_over) {
      hold.unlock();
      free_request(request);
    }
    return false;
  }
  if (response.status == 200) {
    use_location_answer(*request, response);
  } else {
    LoadEnding failure = failed_answer(response.status);
    end_at_answer(*request, failure.status, std::move(failure.message));
  }
  if (request->ending) {
    conclude(request, hold);
    return false;
  }
  return true;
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

void AssetLoader::use_location_answer(LoadRequest& request, const ApiResponse& response) {
  IAsset& asset = *request.asset;
  const JsonPtr answer(response.data != nullptr ? json_parse(response.data) : nullptr);
  if (!answer) {
    end_at_answer(request, load::download_error, load::kParseFailedMessage);
    return;
  }
  const std::string location = asset.location_of(answer.get());
  if (location.empty()) {
    end_at_answer(request, load::download_error, load::kNoLocationMessage);
    return;
  }
  if (!asset.save_details(answer.get())) {
    end_at_answer(request, load::download_error, load::kSaveFailedMessage);
    return;
  }
  const bool outer_handing_over = request.handing_over;
  request.handing_over = true;
  const bool started = asset.start_download(request.loader->network_, location, &request);
  request.handing_over = outer_handing_over;
  if (!started && !request.ending) {
    end_at_answer(request, load::download_error, load::kDownloadErrorMessage);
  }
}

bool AssetLoader::download_callback(void* context, const ApiResponse& event) {
  auto* request = static_cast<LoadRequest*>(context);
  const std::shared_ptr<os::recursive_mutex> mutex = request->mutex;
  MutexHold hold(*mutex);
  if (request->cancelled) {
    if (!request->handing_over) {
      hold.unlock();
      free_request(request);
    }
    return false;
  }
  const bool go_on = request->asset->on_download_event(event);
  conclude(request, hold);
  return go_on;
}

}  // namespace crateway
