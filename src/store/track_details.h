// TrackDetails: the track kind of stored asset. It names the track tables and the track files'
// extension, makes the track assets the store opens, answers the host's search of the locker,
// and keeps play counts and stored sizes in the tracks table through TrackRows.
//
// The library builds one per user at start-up and destroys it at logout; the asset store and
// the track assets share it from host threads, download threads and the store's start-up. It
// holds no state that changes, and each operation takes the database lock for its one
// statement, so callers must not hold that lock.
#ifndef CRATEWAY_STORE_TRACK_DETAILS_H
#define CRATEWAY_STORE_TRACK_DETAILS_H

#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "db/library_database.h"
#include "db/track_rows.h"
#include "store/asset_details.h"

namespace crateway {

struct JsonValue;

class TrackDetails final : public IAssetDetails {
 public:
  // The database must outlive this object; the library destroys the details first.
  TrackDetails(std::string tracks_folder, std::shared_ptr<spdlog::logger> logger,
               LibraryDatabase& database);

  std::string file_extension() const override;
  std::string details_table() const override;
  std::string cache_table() const override;
  std::string locker_table() const override;

  // A track asset reading its stored size from the tracks table; null when it cannot be made
  // (the store reports the asset it could not open). Called under the store lock.
  std::unique_ptr<IAsset> create_asset(int64_t id) const override;
  // The host's search among the tracks kept for offline use, on the host thread that asked. The
  // query runs under the database lock, and the answer is reported after the lock is released,
  // since the host may call back into the library from its result callback.
  bool search_locker(const std::string& text, const ResultTarget& target) const override;

  // A missing row counts nothing: the first open of a track comes before its row is saved.
  void count_play(int64_t id) const override;
  void store_size(int64_t id, uint32_t size) const override;
  void clear_size(int64_t id) const override;

  const std::string& tracks_folder() const { return tracks_folder_; }
  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }
  const TrackRows& rows() const { return rows_; }

 private:
  // Appends the matching locker entries to results under the database lock; the result code
  // for the host (kResultOk, or kResultOutOfMemory / kResultDiskError on failure).
  int32_t collect_locker_matches(const std::string& wanted, JsonValue* results) const;

  std::string tracks_folder_;
  std::shared_ptr<spdlog::logger> logger_;
  LibraryDatabase& database_;
  TrackRows rows_;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_TRACK_DETAILS_H
