// BaseAsset: the mechanics shared by every kind of stored asset: its state, its readers, the
// location request, the download into its file and the cancellation of a running load. What is
// particular to a kind (the API path, the check of a stored file, the saving of metadata) is
// left to the subclass, TrackAsset.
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

#include "store/asset_details.h"
#include "store/asset_reader.h"
#include "store/asset_writer.h"
#include "store/i_asset.h"

namespace crateway {

enum AssetState : int32_t {
  kAssetIdle = 0,
  kAssetLocating = 1,
  kAssetDownloading = 2,
  kAssetComplete = 3,
  kAssetFailed = 4,
};

// The readable count of a download stays this far behind the received count.
inline constexpr int32_t kReadableLagBytes = 32768;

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
  bool on_download_event(const ApiResponse& event) override;
  bool start_download(INetworking& network, const std::string& location,
                      const std::shared_ptr<LoadRequest>& request) override;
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

  const IAssetDetails& details_;
  const std::shared_ptr<spdlog::logger> logger_;

 private:
  // The outcome of the download's final event: complete, or why not.
  int32_t final_outcome(const ApiResponse& event);
  void end_download(int32_t outcome, int64_t length);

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
  std::unique_ptr<AssetWriter> writer_;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_BASE_ASSET_H
