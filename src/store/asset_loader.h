// AssetLoader: drives one load of an asset from not stored to complete or failed. It sends the
// location request (with the device id), hands the answer's metadata to the asset, starts the
// download of the audio and ends the load with exactly one call of the completion that the
// store supplied. When a fetch of the download ended short, it waits out the pause before the
// fetch resumes (on the process clock, ended at once by the load's cancellation) or asks for a
// new location first.
//
// One loader per asset store. start runs under the store lock; the callbacks run on the
// request layer's threads, each holding a share of the load request for the length of its call,
// and hold the asset's mutex (the request's own reference to it) while they work with the
// asset, but not through a pause. Completions are always called after that mutex is released.
#ifndef CRATEWAY_STORE_ASSET_LOADER_H
#define CRATEWAY_STORE_ASSET_LOADER_H

#include <memory>
#include <string>

#include "net/api_response.h"
#include "net/i_networking.h"
#include "os/recursive_mutex.h"
#include "store/i_asset.h"
#include "store/load_request.h"
#include "store/play_review.h"

namespace crateway {

class AssetLoader {
 public:
  // network must outlive every load that this loader starts; the events of their downloads ask
  // play_review (if any) for a look at the decks.
  AssetLoader(INetworking& network, std::string device_id,
              std::shared_ptr<PlayReview> play_review = nullptr);

  // Starts a load of asset that ends in completion. False, after completion was called with
  // load::out_of_memory, when the load request cannot be made.
  bool start(IAsset& asset, LoadCompletion completion);

  // The answer to the location request, context being the request's LoadShare.
  static bool answer_callback(void* context, const ApiResponse& response);
  // An event of a fetch of the download, context being the fetch's DownloadShare. False stops
  // the fetch.
  static bool download_callback(void* context, const ApiResponse& event);
  // The answer to a location request made again for a fetch to resume from, context being
  // that fetch's DownloadShare.
  static bool new_location_callback(void* context, const ApiResponse& response);

 private:
  // What a location answer that is not 200 ends the load with.
  static LoadEnding failed_answer(int32_t status);
  // Takes the load of request from the location answer to the download; a load that cannot go
  // on is ended in request.
  static void use_location_answer(const std::shared_ptr<LoadRequest>& request,
                                  const ApiResponse& response);
  // Carries out the restart that a download event left in the load: asks for a new location,
  // or waits out the pause (with hold released) and resumes the fetch.
  static void restart_transfer(const std::shared_ptr<LoadRequest>& request,
                               os::recursive_mutex::scoped_lock& hold);

  INetworking& network_;
  const std::string device_id_;
  const std::shared_ptr<PlayReview> play_review_;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_ASSET_LOADER_H
