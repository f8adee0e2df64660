// BaseAsset: the mechanics shared by every kind of stored asset: its state, its readers, the
// location request, the download into its file (a TrackDownload, while it runs), the blocks of
// the file that are present (shared with the readers) and the cancellation of a running load.
// What is particular to a kind (the API path, the check of a stored file, the saving of
// metadata) is left to the subclass, TrackAsset.
//
// Threads and locks: see i_asset.h. The mutex is shared with the load requests of the asset;
// notify_readers calls the readers, and through them the host, with it held.
#ifndef CRATEWAY_STORE_BASE_ASSET_H
#define CRATEWAY_STORE_BASE_ASSET_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>

#include "download/present_blocks.h"
#include "download/track_download.h"
#include "net/transfer_class.h"
#include "store/asset_details.h"
#include "store/asset_reader.h"
#include "store/i_asset.h"

namespace crateway {

enum AssetState : int32_t {
  kAssetIdle = 0,
  kAssetLocating = 1,
  kAssetDownloading = 2,
  kAssetComplete = 3,
  kAssetFailed = 4,
};

class BaseAsset : public IAsset {
 public:
  // Destroying an asset cancels its running load (its transfer ends at once) and deletes a file
  // that is not complete or idle.
  ~BaseAsset() override;
  BaseAsset(const BaseAsset&) = delete;
  BaseAsset& operator=(const BaseAsset&) = delete;

  int64_t id() const override { return id_; }
  void request_location(INetworking& network, const std::string& device_id,
                        const std::shared_ptr<LoadRequest>& request,
                        ApiCallback answer_callback) override;
  std::shared_ptr<AssetReader> open_reader(const ReaderNotification& notification) override;
  std::shared_ptr<AssetReader> open_internal_reader() override;
  bool close_reader(AssetReader* reader) override;
  uint64_t reader_count() override;
  void notify_readers(int32_t code, int32_t total, int32_t available) override;
  std::vector<AssetReader*> readers() override;
  bool has_reader(const AssetReader* reader) override;
  std::string file_path() const override { return file_path_; }
  std::string location_of(const JsonValue* answer) const override;
  uint64_t size() override;
  bool on_download_event(RangeTransfer& transfer, const ApiResponse& event) override;
  bool start_download(INetworking& network, const std::string& location,
                      const std::shared_ptr<LoadRequest>& request) override;
  void resume_download(RangeTransfer& transfer, const std::string& location) override;
  void abandon_download(int32_t status, const std::string& message) override;
  bool reset() override;
  bool is_complete() override;
  bool is_loading() override;
  bool is_failed() override;
  int32_t error_code() override;
  void set_error(int32_t code, const std::string& message) override;
  void cancel() override;
  void forget_load_request() override;
  std::shared_ptr<os::recursive_mutex> mutex() const override { return mutex_; }

 protected:
  BaseAsset(const IAssetDetails& details, std::shared_ptr<spdlog::logger> logger, int64_t id,
            std::string file_path);

  // For a subclass's construction, before anyone else sees the asset.
  void start_complete(uint64_t size);
  // The track's duration from its metadata row, for the readers' margins.
  void set_duration_ms(int64_t ms) { blocks_->set_duration_ms(ms); }

  const IAssetDetails& details_;
  const std::shared_ptr<spdlog::logger> logger_;

 private:
  // Ends the download and the load: complete (the whole track is in the file), or why not.
  void end_download(int32_t outcome, std::string message);
  // What a turn of the download asks for: the end of the load, a restart of a transfer, or the
  // readers' news.
  bool finish_turn(DownloadTurn turn, bool progressed);
  // Starts the priority range a reader wished for, if the download may now; a wish made while
  // an event of the download is being handled (a reader called back from it) is served as that
  // event ends.
  void serve_read_wishes();

  const int64_t id_;
  const std::string file_path_;
  std::atomic<int32_t> state_{kAssetIdle};
  uint64_t size_ = 0;
  int32_t error_code_ = 0;
  std::string error_message_;
  std::shared_ptr<LoadRequest> load_request_;  // the running load, while it is this asset's
  int32_t next_reader_number_ = 1;
  std::unordered_map<int32_t, std::shared_ptr<AssetReader>> readers_;
  const std::shared_ptr<os::recursive_mutex> mutex_;
  const std::shared_ptr<PresentBlocks> blocks_ = std::make_shared<PresentBlocks>();
  // Whom the download's fetches are for: its readers count in while their decks play.
  const std::shared_ptr<net::TransferClass> transfer_class_ =
      std::make_shared<net::TransferClass>();
  std::unique_ptr<TrackDownload> download_;  // while a download runs
  bool handling_event_ = false;       // a download event is being dealt with, on the mutex's owner
  uint32_t notified_generation_ = 0;  // of the stored version the readers were last told of
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_BASE_ASSET_H
