// AssetStore: the track store of one logged-in user. It owns every open asset, hands readers to
// the host, keeps readers of its own to hold running loads alive, starts loads and turns their
// outcome into reader notifications. Downloaded tracks are kept in a bounded cache (the least
// played giving way first) or in the offline locker; at construction the store reconciles the
// files of its folder with the id tables and the track rows.
//
// The library facade creates it when the user's library starts and destroys it when it stops.
// Host threads call open, close and the locker operations; request threads end loads through
// the completions. All of it runs under the store lock, a recursive critical section, but the
// host reader look-up of every read (see host_reader). Lock order: store lock, asset mutex,
// reader lock, then the innermost ones (the host-reader table's, an asset's present blocks',
// the database lock). Completions are called with no asset mutex held and take the store lock
// themselves; progress reaches the host from the download thread with only the asset's mutex
// held; every other notification is made with the store lock held.
#ifndef CRATEWAY_STORE_ASSET_STORE_H
#define CRATEWAY_STORE_ASSET_STORE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <spdlog/logger.h>

#include "db/library_database.h"
#include "net/i_networking.h"
#include "os/recursive_mutex.h"
#include "store/asset_details.h"
#include "store/asset_id_set.h"
#include "store/asset_loader.h"
#include "store/asset_reader.h"
#include "store/open_assets.h"
#include "store/play_review.h"
#include "vocabulary/host_targets.h"

namespace crateway {

class AssetStore {
 public:
  // network, database and details must outlive the store. Creates the tracks folder when it is
  // missing, loads the cache and the locker, and runs the start-up sync.
  AssetStore(std::shared_ptr<spdlog::logger> logger, INetworking& network,
             LibraryDatabase& database, std::string tracks_folder, std::string extension,
             std::string device_id, uint64_t cache_capacity, uint64_t reader_capacity,
             uint64_t locker_capacity, const IAssetDetails& details);
  // Closes every asset without notifying anybody; running transfers stop at their next event
  // and loads that end meanwhile find the store gone.
  ~AssetStore();
  AssetStore(const AssetStore&) = delete;
  AssetStore& operator=(const AssetStore&) = delete;

  // A reader of the track for the host (downloading the track when it is not stored), or null
  // after telling notification why. The host knows it by its handle from then on.
  std::shared_ptr<AssetReader> open(int64_t id, const ReaderNotification& notification);
  // Closes a host reader. The last one of a track still downloading into the cache cancels the
  // download; a download into the locker goes on, as the DJ asked to keep the track.
  bool close(ReaderHandle handle);

  // Keeps the track in the offline locker, downloading it when needed; notification learns the
  // outcome. False when it could not even start.
  bool add_to_locker(int64_t id, const ReaderNotification& notification);
  // Hands a locker track back to the cache, or, with the cache full, marks it not stored. False
  // for a track not in the locker, and for one the database refuses to take out, which stays.
  bool remove_from_locker(int64_t id);

  // What the store holds, for its owner's reports.
  size_t open_asset_count();
  bool is_cached(int64_t id);
  bool is_in_locker(int64_t id);
  // The host reader of a handle while it is open, or null: a stale or made-up handle never
  // reaches a reader, and the share keeps the reader alive through a read that a close on
  // another thread overtakes. Takes no store lock: a read never waits for the store.
  std::shared_ptr<AssetReader> host_reader(ReaderHandle handle);
  // crateway_reportPosition for a host reader (nothing for a handle that is none); without the
  // store lock, on the reporting host thread.
  void report_position(ReaderHandle handle, int32_t ms);
  // Tells the link arbiter where every host reader's deck stands: a deck that stopped reporting
  // and reading plays no more. Without the store lock; the client's worker calls it every second,
  // and the downloads' events (PlayReview) more often, with the store lock held.
  void review_plays();

 private:
  // The store lock, shared with the completions of running loads: a load that ends while the
  // store is being destroyed waits for the lock and then finds the store closed.
  struct Lifeline {
    os::recursive_mutex lock;
    bool open = true;
  };
  using StoreHold = os::recursive_mutex::scoped_lock;

  // How an asset stood at one instant, read under its mutex.
  struct AssetSnapshot {
    bool failed = false;
    bool complete = false;
    bool loading = false;
    int32_t error_code = 0;
    uint64_t size = 0;
  };
  static AssetSnapshot snapshot(IAsset& asset);
  // A track size as the count that notifications carry.
  static int32_t as_count(uint64_t size);

  std::string path_of(int64_t id) const;
  std::unique_ptr<IAsset> create_asset(int64_t id);
  void report(const ReaderNotification& notification, int32_t code);

  // Readers the store holds for loads (and locker additions), closed when the load ends.
  AssetReader* open_held_reader(IAsset& asset);
  void close_held_readers(int64_t id);

  // The two ways a load ends.
  LoadCompletion notify_all_completion(int64_t id);
  LoadCompletion single_reader_completion(int64_t id, AssetReader* reader);
  void end_load_for_all(int64_t id, IAsset* asset, int32_t status, const std::string& message);
  void end_load_for_reader(int64_t id, IAsset* asset, AssetReader* reader, int32_t status,
                           const std::string& message);
  void handle_failure(IAsset& asset, int32_t status, const std::string& message);

  // Cache policy (asset_store_cache.cpp).
  bool admit(IAsset& asset);
  bool make_room_in_cache();
  std::optional<int64_t> least_played_closed_track();

  // Start-up sync (asset_store_sync.cpp).
  void sync_at_start_up();
  void sync_files();
  void sync_unfinished_tracks(std::set<int64_t>& cache_removals);
  void sync_rows(const std::string& id_table, std::set<int64_t>& removals, bool is_locker);
  void drop_queued(AssetIdSet& set, const std::set<int64_t>& removals);
  void sync_locker_files();
  void sync_cache_files();
  // Opens the asset of a stored id and loads it for the store itself; false when no asset can
  // be made.
  bool load_held(int64_t id, bool reset_first);

  const std::shared_ptr<spdlog::logger> logger_;
  LibraryDatabase& database_;
  const std::string tracks_folder_;
  const std::string extension_;
  const std::shared_ptr<Lifeline> lifeline_;
  // Shared with the loads, which may outlive the store: it reviews only while the store is open.
  const std::shared_ptr<PlayReview> play_review_;
  AssetLoader loader_;
  OpenAssets open_assets_;
  const IAssetDetails& details_;
  AssetIdSet cache_;
  AssetIdSet locker_;
  std::map<int64_t, std::set<AssetReader*>> held_readers_;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_ASSET_STORE_H
