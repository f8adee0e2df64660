// BaseAsset's state, size and readers (see base_asset.h). Called by the store under the store
// lock and by the loader's callbacks on request threads; each operation takes the asset's mutex.
#include "store/base_asset.h"

#include <cstdint>
#include <new>
#include <utility>

#include "os/files.h"
#include "store/load_request.h"

namespace crateway {

// Holds one stored asset's state and size and the table of its open readers, for threads that meet
// at the asset's mutex. An asset starts idle, or complete when start_complete is called during
// construction; a load then moves the state on, and reset takes it back to idle. Open readers and
// the download share one block map, so a change to it reaches readers already open. The mutex has
// to be recursive: notify_readers calls readers() under it, and load callbacks arrive with it
// held.
BaseAsset::BaseAsset(const IAssetDetails& details, std::shared_ptr<spdlog::logger> logger,
                     int64_t id, std::string file_path)
    : details_(details),
      logger_(std::move(logger)),
      id_(id),
      file_path_(std::move(file_path)),
      mutex_(std::make_shared<os::recursive_mutex>()) {}

BaseAsset::~BaseAsset() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  if (load_request_ != nullptr) {
    // Cancel before dropping the share: transfers still running hold shares of their own, and the
    // mark tells their last calls to leave this asset alone.
    load_request_->cancel();
    load_request_.reset();
  }
  readers_.clear();
  download_.reset();
  const int32_t state = state_.load();
  // A file from an unfinished load may have gaps, so it is deleted; a complete one stays on disk.
  if (state == kAssetLocating || state == kAssetDownloading || state == kAssetFailed) {
    os::remove_file(file_path_);
  }
}

void BaseAsset::start_complete(uint64_t size) {
  size_ = size;
  blocks_->fill(size);
  state_.store(kAssetComplete);
}

std::shared_ptr<AssetReader> BaseAsset::open_reader(const ReaderNotification& notification) {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  try {
    // Numbers only need to be unique among the readers open at the same time.
    const auto advance = [this] {
      next_reader_number_ = next_reader_number_ == INT32_MAX ? 1 : next_reader_number_ + 1;
    };
    while (readers_.count(next_reader_number_) != 0) {
      advance();
    }
    const int32_t number = next_reader_number_;
    advance();
    auto reader = std::make_shared<AssetReader>(file_path_, notification, blocks_, transfer_class_);
    readers_.emplace(number, reader);
    return reader;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::shared_ptr<AssetReader> BaseAsset::open_internal_reader() {
  return open_reader(ReaderNotification{});
}

// Compares addresses without dereferencing the argument, so a null or unknown pointer changes
// nothing.
bool BaseAsset::close_reader(AssetReader* reader) {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  for (auto entry = readers_.begin(); entry != readers_.end(); ++entry) {
    if (entry->second.get() == reader) {
      readers_.erase(entry);
      break;
    }
  }
  return true;
}

uint64_t BaseAsset::reader_count() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  return readers_.size();
}

void BaseAsset::notify_readers(int32_t code, int32_t total, int32_t available) {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  for (AssetReader* reader : readers()) {
    reader->notify(code, total, available);
  }
}

// The pointers carry no ownership: each is valid only while the table or another share keeps its
// reader.
std::vector<AssetReader*> BaseAsset::readers() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  std::vector<AssetReader*> list;
  list.reserve(readers_.size());
  for (const auto& entry : readers_) {
    list.push_back(entry.second.get());
  }
  return list;
}

bool BaseAsset::has_reader(const AssetReader* reader) {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  for (const auto& entry : readers_) {
    if (entry.second.get() == reader) {
      return true;
    }
  }
  return false;
}

// An empty result makes start_download refuse, while resume_download takes it as keeping the
// current location.
std::string BaseAsset::location_of(const JsonValue* answer) const {
  if (answer == nullptr || answer->kind != kJsonObject) {
    return "";
  }
  const JsonValue* location = json_get_string(answer, "location");
  return location != nullptr ? location->value.string : "";
}

uint64_t BaseAsset::size() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  return size_;
}

bool BaseAsset::reset() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  size_ = 0;
  state_.store(kAssetIdle);
  // A download still writing would only fill a file that is about to disappear.
  download_.reset();
  blocks_->clear();
  // Cleared before the file goes, since a stored size stands for a whole file.
  details_.clear_size(id_);
  return os::remove_file(file_path_);
}

bool BaseAsset::is_complete() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  return state_.load() == kAssetComplete;
}

bool BaseAsset::is_loading() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  const int32_t state = state_.load();
  return state == kAssetLocating || state == kAssetDownloading;
}

bool BaseAsset::is_failed() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  return state_.load() == kAssetFailed;
}

int32_t BaseAsset::error_code() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  return error_code_;
}

// Only records the failure; a running download, its request and the file are left as they are.
void BaseAsset::set_error(int32_t code, const std::string& message) {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  error_code_ = code;
  error_message_ = message;
  state_.store(kAssetFailed);
}

// Afterwards cancel finds no request and returns without calling the completion.
void BaseAsset::forget_load_request() {
  const os::recursive_mutex::scoped_lock hold(*mutex_);
  load_request_.reset();
}

}  // namespace crateway
