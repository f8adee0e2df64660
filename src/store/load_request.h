// LoadRequest and LoadCompletion: one load of one asset as the asset loader drives it. The
// loader makes the request when the load starts; it is shared by the asset, while the load is
// the asset's, by the asset's readers' wait for a range (through PresentBlocks), and by each
// transfer of the load (the location request, then the download's fetches, a pause before a
// resume, a renewed location request), whose callbacks hold a share of it from the send until
// their last call. The last share to go frees it, so neither a callback nor the asset has to
// know which of them ends last.
//
// Every field is read and written with the asset's mutex held, and the request holds that
// mutex through a shared reference of its own, so the mutex outlives an asset destroyed while a
// transfer still runs. The transfer's cancel signal locks itself.
#ifndef CRATEWAY_STORE_LOAD_REQUEST_H
#define CRATEWAY_STORE_LOAD_REQUEST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "download/range_transfer.h"
#include "net/cancel_signal.h"
#include "os/recursive_mutex.h"

namespace crateway {

class AssetLoader;
class IAsset;
class PlayReview;

// Ends a load: called exactly once per load, with the asset, a load status and its message,
// and never with the asset's mutex held.
using LoadCompletion =
    std::function<void(IAsset* asset, int32_t status, const std::string& message)>;

// A load that has ended and whose completion has yet to be called.
struct LoadEnding {
  LoadCompletion completion;
  int32_t status = 0;
  std::string message;
};

struct LoadRequest {
  LoadRequest(AssetLoader& loader, IAsset& asset, LoadCompletion completion,
              std::shared_ptr<os::recursive_mutex> mutex)
      : loader(&loader),
        asset(&asset),
        completion(std::move(completion)),
        mutex(std::move(mutex)) {}

  // Takes the completion out: the load is over, and the callback that ended it calls the
  // completion once it has released the mutex.
  void end(int32_t status, std::string message) {
    ending = LoadEnding{std::move(completion), status, std::move(message)};
  }

  // Marks the load cancelled and ends its transfers at once, stalled or not: each transfer's
  // last call then finds the mark and only lets its share go. The asset may be gone by then.
  // A download calls it too when its load ends, for the fetches that still run.
  void cancel() {
    cancelled = true;
    transfer_cancel->raise();
  }

  AssetLoader* loader;
  IAsset* asset;  // valid while not cancelled
  LoadCompletion completion;
  bool cancelled = false;
  std::shared_ptr<os::recursive_mutex> mutex;
  // Given with the location requests and followed by every fetch of the download.
  const std::shared_ptr<CancelSignal> transfer_cancel = std::make_shared<CancelSignal>();

  std::optional<LoadEnding> ending;
  // Left by a download event for the callback that made it, which carries it out once it has
  // dealt with the event.
  std::optional<TransferRestart> restart;
  // The store's review of its decks' plays, which the download's events ask for.
  std::shared_ptr<PlayReview> play_review;
};

// The location request's share of its load, as the request layer hands it back to the loader's
// answer callback (its context). Made for the send and freed at its last call.
using LoadShare = std::shared_ptr<LoadRequest>;

// What a fetch of the download hands back to the loader's download callback (its context): the
// transfer and a share of its load. Made for the fetch and freed at its last call.
struct DownloadShare {
  std::shared_ptr<LoadRequest> load;
  std::shared_ptr<RangeTransfer> transfer;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_LOAD_REQUEST_H
