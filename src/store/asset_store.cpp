// AssetStore's construction, destruction, open and close, and the end of its loads (see
// asset_store.h). Everything here runs under the store lock (host threads for open and close,
// request threads for the completions, the owner's thread for construction and destruction)
// but the look-up of a host reader, which the host's read path makes without it.
#include "store/asset_store.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "os/files.h"
#include "vocabulary/load_status.h"

namespace crateway {

// Turns a track id into a reader and a load's outcome into notifications for the asset's readers.
// open finds or makes the asset, attaches a reader, then either tells it how the track stands or
// hands the asset to the cache policy. Each load carries a completion that retakes the store lock,
// checks that the store is still open, clears up after a failure, tells the readers and finally
// closes the readers held for that load. An asset leaves once no reader is left on it, so code
// that closes readers or cancels must look the asset up again before using it.
AssetStore::AssetStore(std::shared_ptr<spdlog::logger> logger, INetworking& network,
                       LibraryDatabase& database, std::string tracks_folder, std::string extension,
                       std::string device_id, uint64_t cache_capacity, uint64_t reader_capacity,
                       uint64_t locker_capacity, const IAssetDetails& details)
    : logger_(std::move(logger)),
      database_(database),
      tracks_folder_(std::move(tracks_folder)),
      extension_(std::move(extension)),
      lifeline_(std::make_shared<Lifeline>()),
      play_review_(std::make_shared<PlayReview>([this, lifeline = lifeline_] {
        // The callback owns a share of the lifeline, so the lock still exists if a load calls it
        // after the store is gone; this is touched only once open is seen true under that lock.
        const StoreHold hold(lifeline->lock);
        if (lifeline->open) {
          review_plays();
        }
      })),
      loader_(network, std::move(device_id), play_review_),
      open_assets_(reader_capacity),
      details_(details),
      cache_(database, details.cache_table(), cache_capacity),
      locker_(database, details.locker_table(), locker_capacity) {
  os::make_directory(tracks_folder_);
  try {
    cache_.load();
    locker_.load();
  } catch (const std::exception& error) {
    logger_->error("Failed to load container from database: {}.", error.what());
  }
  // Loads started by the sync may end on request threads; their completions wait on this lock
  // until the sync is done.
  const StoreHold hold(lifeline_->lock);
  sync_at_start_up();
}

AssetStore::~AssetStore() {
  const StoreHold hold(lifeline_->lock);
  // Cleared before anything is torn down: a completion that gets the lock later sees false and
  // returns without touching the store.
  lifeline_->open = false;
  held_readers_.clear();
  open_assets_.clear();
}

// With folder "tracks", id 42 and extension "mp3" this gives "tracks/42.mp3".
std::string AssetStore::path_of(int64_t id) const {
  return fmt::format("{}/{}.{}", tracks_folder_, id, extension_);
}

// An exception from the details becomes null here, so callers must test the result.
std::unique_ptr<IAsset> AssetStore::create_asset(int64_t id) {
  try {
    return details_.create_asset(id);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// For outcomes that have no reader to name: both counts are -1 and the handle is none.
void AssetStore::report(const ReaderNotification& notification, int32_t code) {
  notification.notify(code, -1, -1, ReaderHandle::none);
}

// Sizes beyond the signed 32-bit range are capped, not wrapped: 3,000,000,000 becomes
// 2,147,483,647, where a plain cast would turn negative.
int32_t AssetStore::as_count(uint64_t size) {
  return static_cast<int32_t>(
      std::min<uint64_t>(size, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
}

// Returns a copy, so open notifies and admits after the asset's mutex is released again.
AssetStore::AssetSnapshot AssetStore::snapshot(IAsset& asset) {
  // One hold of the mutex, so that a download ending meanwhile cannot make the asset look
  // neither loading nor complete.
  const std::shared_ptr<os::recursive_mutex> mutex = asset.mutex();
  const os::recursive_mutex::scoped_lock hold(*mutex);
  AssetSnapshot state;
  state.failed = asset.is_failed();
  state.complete = asset.is_complete();
  state.loading = asset.is_loading();
  state.error_code = asset.error_code();
  state.size = asset.size();
  return state;
}

std::shared_ptr<AssetReader> AssetStore::open(int64_t id, const ReaderNotification& notification) {
  const StoreHold hold(lifeline_->lock);
  // Tested before the look-up, so at capacity even a track that is already open is refused.
  if (open_assets_.full()) {
    logger_->warn("Too many assets open");
    report(notification, load::too_many_open);
    return nullptr;
  }
  IAsset* asset = open_assets_.get(id);
  if (asset == nullptr) {
    logger_->debug("Opening asset {}.", id);
    asset = open_assets_.insert(create_asset(id));
  }
  if (asset == nullptr) {
    logger_->error("Failed to open asset {}.", id);
    report(notification, load::storage_error);
    return nullptr;
  }
  details_.count_play(id);
  std::shared_ptr<AssetReader> reader = open_assets_.open_reader(asset, notification);
  if (reader == nullptr) {
    logger_->error("Failed to open reader.");
    report(notification, load::out_of_memory);
    // An asset made just for this call has no readers and goes again; one that other readers use
    // stays.
    if (asset->reader_count() == 0) {
      logger_->debug("Closing asset {}.", id);
      open_assets_.remove(asset);
    }
    return nullptr;
  }
  logger_->debug("Opened reader {} for asset {}.", static_cast<uint64_t>(reader->handle()), id);
  // Read after the reader is attached: a load ending now has its completion waiting for the store
  // lock, and that completion will find this reader on the asset. If both report completion,
  // AssetReader::notify drops the second.
  const AssetSnapshot state = snapshot(*asset);
  if (state.failed) {
    // Without an error code the failed download's end is still on its way to this store, and
    // its completion will tell this reader too.
    if (state.error_code != 0) {
      reader->notify(state.error_code, 0, 0);
    }
  } else if (state.complete) {
    reader->notify(load::complete, as_count(state.size), as_count(state.size));
  } else if (!state.loading && !admit(*asset)) {
    report(notification, load::storage_error);
  }
  return reader;
}

bool AssetStore::close(ReaderHandle handle) {
  const StoreHold hold(lifeline_->lock);
  IAsset* asset = open_assets_.asset_of(handle);
  if (asset == nullptr) {
    logger_->warn("Attempted to close unopened reader {}.", static_cast<uint64_t>(handle));
    // An unknown handle counts as closed, so closing twice gives true both times, with a warning.
    return true;
  }
  const int64_t id = asset->id();
  logger_->debug("Closing reader {} for asset {}.", static_cast<uint64_t>(handle), id);
  const bool closed = open_assets_.close_reader(handle);
  if (closed && open_assets_.count_readers(id) == 0) {
    // A track in the locker downloads for the DJ's offline crate, not for the decks: ejecting
    // them must not throw that download away.
    if (asset->is_loading() && !locker_.contains(id)) {
      // The cancellation's completion runs right here and usually closes the asset.
      asset->cancel();
    }
    // Looked up afresh because the cancellation may have removed the asset, which would leave the
    // old pointer dangling. Readers still on the asset keep it open.
    asset = open_assets_.get(id);
    if (asset != nullptr && asset->reader_count() == 0) {
      logger_->debug("Closing asset {}.", id);
      open_assets_.remove(asset);
    }
  }
  return closed;
}

AssetReader* AssetStore::open_held_reader(IAsset& asset) {
  logger_->debug("Opening internal reader for asset {}.", asset.id());
  const std::shared_ptr<AssetReader> reader = asset.open_internal_reader();
  if (reader != nullptr) {
    try {
      held_readers_[asset.id()].insert(reader.get());
    } catch (const std::bad_alloc&) {
      // Without an entry in held_readers_ nothing would close this reader at the load's end, and
      // it would keep the asset open.
      asset.close_reader(reader.get());
      return nullptr;
    }
  }
  return reader.get();
}

void AssetStore::close_held_readers(int64_t id) {
  const auto held = held_readers_.find(id);
  if (held == held_readers_.end()) {
    return;
  }
  IAsset* asset = open_assets_.get(id);
  for (AssetReader* reader : held->second) {
    if (asset == nullptr) {
      break;  // closed with the asset
    }
    logger_->debug("Closing internal reader {} for asset {}.",
                   static_cast<uint64_t>(reader->handle()), id);
    asset->close_reader(reader);
    if (asset->reader_count() == 0) {
      logger_->debug("Closing asset {}.", id);
      open_assets_.remove(asset);
      asset = nullptr;
    }
  }
  // Dropped even when the asset went first, since the entry's plain pointers would then name
  // destroyed readers.
  held_readers_.erase(held);
}

LoadCompletion AssetStore::notify_all_completion(int64_t id) {
  return
      [this, lifeline = lifeline_, id](IAsset* asset, int32_t status, const std::string& message) {
        const StoreHold hold(lifeline->lock);
        if (lifeline->open) {
          end_load_for_all(id, asset, status, message);
        }
      };
}

// The reader is a plain pointer that may be closed before the load ends, so end_load_for_reader
// looks it up on the asset before using it.
LoadCompletion AssetStore::single_reader_completion(int64_t id, AssetReader* reader) {
  return [this, lifeline = lifeline_, id, reader](IAsset* asset, int32_t status,
                                                  const std::string& message) {
    const StoreHold hold(lifeline->lock);
    if (lifeline->open) {
      end_load_for_reader(id, asset, reader, status, message);
    }
  };
}

void AssetStore::end_load_for_all(int64_t id, IAsset* asset, int32_t status,
                                  const std::string& message) {
  // The pointer is only looked up here, not followed: the asset may have been closed while the
  // load ran.
  if (!open_assets_.has_asset(asset)) {
    return;
  }
  // Runs before the readers are told, so a host reacting to the failure finds the track out of
  // both sets and the error already set.
  handle_failure(*asset, status, message);
  if (status != load::complete) {
    asset->notify_readers(status, 0, 0);
  } else {
    const int32_t size = as_count(asset->size());
    asset->notify_readers(load::complete, size, size);
  }
  // Comes last because closing the held readers may remove the asset.
  close_held_readers(id);
}

void AssetStore::end_load_for_reader(int64_t id, IAsset* asset, AssetReader* reader, int32_t status,
                                     const std::string& message) {
  if (!open_assets_.has_asset(asset)) {
    return;
  }
  handle_failure(*asset, status, message);
  // A failure reports zero bytes, a completion the full size as both total and available.
  const int32_t size = status == load::complete ? as_count(asset->size()) : 0;
  if (asset->has_reader(reader)) {
    reader->notify(status, size, size);
  }
  // Decks that opened the track while the locker download ran have had its progress; they are
  // owed its end as well, or they could never read the last bytes.
  for (AssetReader* other : asset->readers()) {
    if (other != reader) {
      other->notify(status, size, size);
    }
  }
  close_held_readers(id);
}

void AssetStore::handle_failure(IAsset& asset, int32_t status, const std::string& message) {
  if (status == load::complete || !open_assets_.has_asset(&asset)) {
    return;
  }
  const int64_t id = asset.id();
  if (status == load::cancelled) {
    logger_->info("Download cancelled of asset {}", id);
  } else {
    logger_->error("Download error of asset {}: {}", id, message);
  }
  cache_.remove(id);
  locker_.remove(id);
  asset.reset();
  // Follows the reset so that the code stays on the asset, where a later open reads it and tells
  // its new reader.
  asset.set_error(status, message);
}

size_t AssetStore::open_asset_count() {
  const StoreHold hold(lifeline_->lock);
  return open_assets_.open_count();
}

std::shared_ptr<AssetReader> AssetStore::host_reader(ReaderHandle handle) {
  return open_assets_.host_reader(handle);
}

void AssetStore::report_position(ReaderHandle handle, int32_t ms) {
  // The local share keeps the reader alive through the call, even if another thread closes the
  // handle meanwhile.
  if (const std::shared_ptr<AssetReader> reader = open_assets_.host_reader(handle)) {
    reader->report_position(ms);
  }
}

void AssetStore::review_plays() {
  for (const std::shared_ptr<AssetReader>& reader : open_assets_.host_readers()) {
    reader->review_play();
  }
}

bool AssetStore::is_cached(int64_t id) {
  const StoreHold hold(lifeline_->lock);
  return cache_.contains(id);
}

bool AssetStore::is_in_locker(int64_t id) {
  const StoreHold hold(lifeline_->lock);
  return locker_.contains(id);
}

}  // namespace crateway
