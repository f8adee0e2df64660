// LoadRequest and LoadCompletion: one load of one asset as the asset loader drives it. The
// loader makes the request when the load starts; the asset points to it while the load runs
// but does not own it; the transport callbacks free it when the load ends, or at their first
// call after the load was cancelled.
//
// Every field is read and written with the asset's mutex held, taken through the request's own
// shared reference so that the mutex outlives an asset destroyed while a transfer still runs.
// The transfer's cancel signal locks itself.
#ifndef CRATEWAY_STORE_LOAD_REQUEST_H
#define CRATEWAY_STORE_LOAD_REQUEST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "net/cancel_signal.h"
#include "os/recursive_mutex.h"

namespace crateway {

class AssetLoader;
class IAsset;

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

  // Takes the completion out: the load is over, and whoever frees the request calls it.
  void end(int32_t status, std::string message) {
    ending = LoadEnding{std::move(completion), status, std::move(message)};
  }

  // Marks the load cancelled and ends its transfer at once, stalled or not: the transfer's
  // final call (kTransportCanceled) then finds the mark and frees the request.
  void cancel() {
    cancelled = true;
    transfer_cancel->raise();
  }

  AssetLoader* loader;
  IAsset* asset;
  LoadCompletion completion;
  bool cancelled = false;
  std::shared_ptr<os::recursive_mutex> mutex;
  // Given with the location request and the download.
  const std::shared_ptr<CancelSignal> transfer_cancel = std::make_shared<CancelSignal>();

  std::optional<LoadEnding> ending;
  // Set while the loader, on this thread, hands the request to the request layer. A layer that
  // cannot start a transfer answers at once on the same thread, inside that call and with the
  // asset's mutex still held; such an answer leaves the end of the load to the loader's frame
  // further up, which calls the completion once the mutex is released.
  bool handing_over = false;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_LOAD_REQUEST_H
