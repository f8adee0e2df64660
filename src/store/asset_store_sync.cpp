// AssetStore's start-up sync: brings the files of the tracks folder, the two id tables and the
// track rows back into agreement, and restarts locker downloads that did not finish. Runs once,
// at the end of the store's construction, under the store lock. Each query collects its rows
// under the database lock and lets it go before anything is acted on, since making an asset
// reads the database again.
#include <mutex>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/id_from_stem.h"
#include "os/files.h"
#include "store/asset_store.h"

namespace crateway {

void AssetStore::sync_at_start_up() {
  sync_files();
  std::set<int64_t> cache_removals;
  std::set<int64_t> locker_removals;
  sync_unfinished_tracks(cache_removals);
  sync_rows(details_.cache_table(), cache_removals, false);
  sync_rows(details_.locker_table(), locker_removals, true);
  drop_queued(cache_, cache_removals);
  drop_queued(locker_, locker_removals);
  sync_locker_files();
  sync_cache_files();
}

void AssetStore::sync_files() {
  for (const std::string& name : os::list_files(tracks_folder_)) {
    if (!os::ends_with(name, extension_)) {
      continue;
    }
    const std::string path = os::join_path(tracks_folder_, name);
    const int64_t id = id_from_stem(*logger_, name);
    if (id == 0) {
      os::remove_file(path);
    } else if (!cache_.contains(id) && !locker_.contains(id)) {
      details_.clear_size(id);
      os::remove_file(path);
    }
  }
}

void AssetStore::sync_unfinished_tracks(std::set<int64_t>& cache_removals) {
  std::vector<int64_t> unfinished;
  try {
    const std::lock_guard<std::mutex> hold(database_.lock());
    SQLite::Statement query(
        database_.connection(),
        fmt::format("SELECT t.id,t.size FROM {} t LEFT JOIN {} tc ON tc.id = t.id LEFT JOIN {} tl "
                    "ON tl.id = t.id WHERE (tc.id IS NOT NULL OR tl.id IS NOT NULL) AND t.size "
                    "IS NULL",
                    details_.details_table(), details_.cache_table(), details_.locker_table()));
    while (query.executeStep()) {
      unfinished.push_back(query.getColumn(0).getInt64());
    }
  } catch (const std::exception& error) {
    logger_->warn("Failed to sync local assets: {}", error.what());
    return;
  }
  for (const int64_t id : unfinished) {
    if (cache_.contains(id)) {
      cache_removals.insert(id);
    } else if (locker_.contains(id) && !load_held(id, false)) {
      locker_.remove(id);
    }
  }
}

void AssetStore::sync_rows(const std::string& id_table, std::set<int64_t>& removals,
                           bool is_locker) {
  const std::string sql =
      fmt::format("SELECT s.id FROM {} s LEFT JOIN {} t ON t.id = s.id WHERE t.id IS NULL",
                  id_table, details_.details_table());
  try {
    const std::lock_guard<std::mutex> hold(database_.lock());
    SQLite::Statement query(database_.connection(), sql);
    while (query.executeStep()) {
      removals.insert(query.getColumn(0).getInt64());
    }
  } catch (const std::exception& error) {
    if (is_locker) {
      logger_->warn("Failed to sync locker: {}", error.what());
      logger_->warn("Failed query: {}", sql);
    } else {
      logger_->warn("Failed to sync cache: {}", error.what());
    }
  }
}

void AssetStore::drop_queued(AssetIdSet& set, const std::set<int64_t>& removals) {
  for (const int64_t id : removals) {
    set.remove(id);
    os::remove_file(path_of(id));
  }
}

void AssetStore::sync_locker_files() {
  std::vector<int64_t> not_made;
  const std::set<int64_t> ids = locker_.ids();
  for (const int64_t id : ids) {
    // A download restarted by an earlier step, or one that already failed, is left alone.
    if (!locker_.contains(id) || open_assets_.contains(id) || os::is_regular_file(path_of(id))) {
      continue;
    }
    if (!load_held(id, true)) {
      not_made.push_back(id);
    }
  }
  for (const int64_t id : not_made) {
    locker_.remove(id);
  }
}

void AssetStore::sync_cache_files() {
  std::vector<int64_t> missing;
  for (const int64_t id : cache_.ids()) {
    if (os::is_regular_file(path_of(id))) {
      continue;
    }
    missing.push_back(id);
    if (const std::unique_ptr<IAsset> asset = create_asset(id)) {
      asset->reset();
    }
  }
  for (const int64_t id : missing) {
    cache_.remove(id);
  }
}

bool AssetStore::load_held(int64_t id, bool reset_first) {
  IAsset* asset = open_assets_.insert(create_asset(id));
  if (asset == nullptr) {
    return false;
  }
  if (reset_first) {
    asset->reset();
  }
  if (open_held_reader(*asset) == nullptr) {
    open_assets_.remove(asset);
    return true;
  }
  loader_.start(*asset, notify_all_completion(id));
  return true;
}

}  // namespace crateway
