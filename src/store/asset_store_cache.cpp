// AssetStore's cache policy: admitting an asset that a host opened, and making room by evicting
// the least played cached track that is not open. Runs under the store lock on host threads;
// the victim query takes the database lock for its walk.
#include <mutex>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "store/asset_store.h"

namespace crateway {

bool AssetStore::admit(IAsset& asset) {
  const int64_t id = asset.id();
  if (!locker_.contains(id) && !cache_.contains(id)) {
    if (cache_.full() && !make_room_in_cache()) {
      logger_->error("Failed to make room in cache.");
      return false;
    }
    try {
      cache_.add(id);
    } catch (const std::exception& error) {
      logger_->warn("Failed to add {} to cache: {}", id, error.what());
      return false;
    }
  }
  if (open_held_reader(asset) == nullptr) {
    return false;
  }
  // A load that cannot start ends at once through its completion.
  loader_.start(asset, notify_all_completion(id));
  return true;
}

bool AssetStore::make_room_in_cache() {
  logger_->debug("Cache full.");
  const std::optional<int64_t> victim = least_played_closed_track();
  if (!victim) {
    return false;
  }
  const std::unique_ptr<IAsset> evicted = create_asset(*victim);
  if (!evicted) {
    return false;
  }
  logger_->debug("Making room in cache by removing {}.", *victim);
  // Out of the cache first: when the database refuses that, the victim keeps its file.
  if (!cache_.remove(*victim)) {
    return false;
  }
  evicted->reset();
  return true;
}

std::optional<int64_t> AssetStore::least_played_closed_track() {
  try {
    const std::lock_guard<std::mutex> hold(database_.lock());
    SQLite::Statement query(
        database_.connection(),
        fmt::format("SELECT a.id,a.num_plays FROM {} a INNER JOIN {} c ON a.id = c.id ORDER BY "
                    "a.num_plays ASC",
                    details_.details_table(), details_.cache_table()));
    while (query.executeStep()) {
      const int64_t id = query.getColumn(0).getInt64();
      if (!open_assets_.contains(id)) {
        return id;
      }
    }
  } catch (const std::exception& error) {
    logger_->error("Database error getting least played track: {}", error.what());
  }
  logger_->error("Failed to find track to remove ({} open)", open_assets_.open_count());
  return std::nullopt;
}

}  // namespace crateway
