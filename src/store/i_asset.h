// IAsset: one stored asset (a catalogue track) as the asset store and the asset loader see it:
// its file, its readers, its state, and the operations that a load drives. BaseAsset holds the
// mechanics and TrackAsset what is particular to tracks.
//
// The store creates, owns and destroys assets under the store lock; the loader calls
// request_location when a load starts (under the store lock) and its callbacks call
// start_download, on_download_event, resume_download and abandon_download on request threads.
// Every operation that touches the state, the size, the readers or the download runs under the
// asset's mutex: all but id, download_path, file_path, location_of, mutex and the four named
// above take it themselves; those four expect the caller to hold it. A reader never calls the
// asset: its wishes reach the download through the asset's PresentBlocks.
#ifndef CRATEWAY_STORE_I_ASSET_H
#define CRATEWAY_STORE_I_ASSET_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "net/api_response.h"
#include "net/i_networking.h"
#include "os/recursive_mutex.h"
#include "vocabulary/host_targets.h"

namespace crateway {

class AssetReader;
struct LoadRequest;
struct RangeTransfer;

class IAsset {
 public:
  virtual ~IAsset() = default;

  virtual int64_t id() const = 0;
  // The API path of the location request.
  virtual std::string download_path() const = 0;
  // Makes request the asset's load and sends the location request with the device header; its
  // answer goes to answer_callback with a share of request (a LoadShare) as context. Throws
  // std::bad_alloc when the request cannot be made; nothing went out then.
  virtual void request_location(INetworking& network, const std::string& device_id,
                                const std::shared_ptr<LoadRequest>& request,
                                ApiCallback answer_callback) = 0;

  // A new reader of the file that reports to notification; null when none can be made. The
  // asset keeps it until close_reader; the caller's share only outlives that for a read in
  // progress.
  virtual std::shared_ptr<AssetReader> open_reader(const ReaderNotification& notification) = 0;
  // A reader that reports to nobody, for the store to keep a load alive with.
  virtual std::shared_ptr<AssetReader> open_internal_reader() = 0;
  // Forgets reader if it is one of this asset's; always true.
  virtual bool close_reader(AssetReader* reader) = 0;
  virtual uint64_t reader_count() = 0;
  virtual void notify_readers(int32_t code, int32_t total, int32_t available) = 0;
  virtual std::vector<AssetReader*> readers() = 0;
  virtual bool has_reader(const AssetReader* reader) = 0;

  virtual std::string file_path() const = 0;
  // The "location" text of a location answer, or "" when it has none.
  virtual std::string location_of(const JsonValue* answer) const = 0;
  virtual uint64_t size() = 0;

  // One event of one fetch of the download (a data block, or the fetch's final outcome).
  // Returns whether the fetch should go on; an event that ends the load ends request with its
  // outcome, and one that leaves a fetch to resume says so in the request's restart.
  virtual bool on_download_event(RangeTransfer& transfer, const ApiResponse& event) = 0;
  // Starts the download of location, each fetch with a DownloadShare of request as its
  // context. False when a download is already running, the location is empty, or the first
  // fetch cannot be made.
  virtual bool start_download(INetworking& network, const std::string& location,
                              const std::shared_ptr<LoadRequest>& request) = 0;
  // Starts a fetch that waited to resume again from its first missing block: from location,
  // for it and every later fetch, unless that is "".
  virtual void resume_download(RangeTransfer& transfer, const std::string& location) = 0;
  // Ends the running download and its load with a failure (status, message).
  virtual void abandon_download(int32_t status, const std::string& message) = 0;
  // Saves the asset's metadata from the location answer (which loses its "location").
  virtual bool save_details(JsonValue* answer) = 0;

  // Back to idle: the file is deleted and the stored size cleared. Whether a file was deleted.
  virtual bool reset() = 0;
  virtual bool is_complete() = 0;
  virtual bool is_loading() = 0;
  virtual bool is_failed() = 0;
  virtual int32_t error_code() = 0;
  virtual void set_error(int32_t code, const std::string& message) = 0;
  // Ends a running load at once with load::cancelled; nothing without one.
  virtual void cancel() = 0;
  // Detaches the running load without ending it (its end is then the caller's).
  virtual void forget_load_request() = 0;
  virtual std::shared_ptr<os::recursive_mutex> mutex() const = 0;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_I_ASSET_H
