// The track kind of stored asset: the names of the track tables, the track assets, and the
// play counts and stored sizes kept in the tracks table.
//
// The library builds one per user at start-up and destroys it at logout; the asset store, the
// track assets and the play-event analysis thread share it from host threads, download threads
// and that thread. It holds no state that changes, and each operation takes the database lock
// for its one statement, so callers must not hold that lock.
#ifndef CRATEWAY_LIBRARY_TRACK_DETAILS_H
#define CRATEWAY_LIBRARY_TRACK_DETAILS_H

#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "library/asset_details.h"
#include "library/library_database.h"

namespace crateway {

class TrackDetails final : public IAssetDetails {
 public:
  // The database must outlive this object; the library destroys the details first.
  TrackDetails(std::string tracks_folder, std::shared_ptr<spdlog::logger> logger,
               LibraryDatabase& database);

  std::string file_extension() const override;
  std::string details_table() const override;
  std::string cache_table() const override;
  std::string locker_table() const override;

  std::unique_ptr<IAsset> create_asset(int64_t id) const override;
  bool search_locker(const std::string& text, const ResultTarget& target) const override;

  // A missing row counts nothing: the first open of a track comes before its row is saved.
  void count_play(int64_t id) const override;
  void store_size(int64_t id, uint32_t size) const override;
  void clear_size(int64_t id) const override;

  const std::string& tracks_folder() const { return tracks_folder_; }
  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }
  LibraryDatabase& database() const { return database_; }

 private:
  // Appends the matching locker entries to results under the database lock; the result code
  // for the host (kResultOk, or kResultOutOfMemory / kResultDiskError on failure).
  int32_t collect_locker_matches(const std::string& wanted, JsonValue* results) const;

  std::string tracks_folder_;
  std::shared_ptr<spdlog::logger> logger_;
  LibraryDatabase& database_;
};

}  // namespace crateway

#endif  // CRATEWAY_LIBRARY_TRACK_DETAILS_H
