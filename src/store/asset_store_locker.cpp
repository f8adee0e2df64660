// AssetStore's offline locker: adding a track (moving it out of the cache, downloading it when
// needed) and removing one (handing it back to the cache). Runs under the store lock on host
// threads; the outcome of an addition reaches the host through the reader that carries its
// notification.
#include <new>

#include "store/asset_store.h"
#include "vocabulary/load_status.h"

namespace crateway {

bool AssetStore::add_to_locker(int64_t id, const ReaderNotification& notification) {
  const StoreHold hold(lifeline_->lock);
  IAsset* asset = open_assets_.get(id);
  if (asset == nullptr) {
    asset = open_assets_.insert(create_asset(id));
  }
  if (asset == nullptr) {
    logger_->error("Failed to open asset {}.", id);
    report(notification, load::storage_error);
    return false;
  }
  const std::shared_ptr<AssetReader> shared_reader = asset->open_reader(notification);
  AssetReader* reader = shared_reader.get();
  if (reader == nullptr) {
    report(notification, load::out_of_memory);
    if (asset->reader_count() == 0) {
      open_assets_.remove(asset);
    }
    return false;
  }
  try {
    held_readers_[id].insert(reader);
  } catch (const std::bad_alloc&) {
    asset->close_reader(reader);
    report(notification, load::out_of_memory);
    if (asset->reader_count() == 0) {
      open_assets_.remove(asset);
    }
    return false;
  }
  if (open_held_reader(*asset) == nullptr) {
    close_held_readers(id);
    report(notification, load::out_of_memory);
    return false;
  }
  if (!locker_.contains(id)) {
    if (locker_.full()) {
      logger_->warn("Asset {} can't be added to locker because the locker is full.", id);
      close_held_readers(id);
      report(notification, load::locker_full);
      return false;
    }
    if (cache_.contains(id) && !cache_.remove(id)) {
      logger_->error("Failed to remove {} from cache.", id);
      close_held_readers(id);
      report(notification, load::storage_error);
      return false;
    }
    try {
      locker_.add(id);
    } catch (const std::exception& error) {
      logger_->error("Database failed to insert asset {}: {}", id, error.what());
      close_held_readers(id);
      report(notification, load::storage_error);
      return false;
    }
  }
  const AssetSnapshot state = snapshot(*asset);
  if (state.failed && state.error_code != 0) {
    reader->notify(state.error_code, 0, 0);
    close_held_readers(id);
  } else if (state.complete) {
    reader->notify(load::complete, as_count(state.size), as_count(state.size));
    close_held_readers(id);
  } else if (!state.loading && !state.failed) {
    loader_.start(*asset, single_reader_completion(id, reader));
  }
  // Otherwise a load is running or ending: its completion closes every held reader of the id.
  return true;
}

bool AssetStore::remove_from_locker(int64_t id) {
  logger_->debug("Removing asset {} from locker.", id);
  const StoreHold hold(lifeline_->lock);
  if (!locker_.contains(id)) {
    return false;
  }
  if (!locker_.remove(id)) {
    logger_->error("Failed to remove {} from locker.", id);
    return false;
  }
  if (!cache_.full()) {
    logger_->debug("Moving asset {} to cache.", id);
    try {
      cache_.add(id);
      return true;
    } catch (const std::exception& error) {
      logger_->warn("Failed to move {} to cache: {}", id, error.what());
    }
  }
  // Neither table holds the track now, so its file goes at the next start.
  details_.clear_size(id);
  return true;
}

}  // namespace crateway
