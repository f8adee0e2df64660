// Table names, play counts and stored sizes of TrackDetails. Each operation runs one statement
// under the database lock, on whichever thread the store, an asset or the analysis thread uses.
#include "library/track_details.h"

#include <utility>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "library/track_tables.h"

namespace crateway {

// create_asset puts "/" between this folder and the file name, so the folder needs no slash at its
// end: id 42 gives the folder, then "/42." and kTrackFileExtension.
TrackDetails::TrackDetails(std::string tracks_folder, std::shared_ptr<spdlog::logger> logger,
                           LibraryDatabase& database)
    : tracks_folder_(std::move(tracks_folder)), logger_(std::move(logger)), database_(database) {}

std::string TrackDetails::file_extension() const {
  return kTrackFileExtension;
}
// The updates below and collect_locker_matches format this name into their SQL text unescaped, so
// it has to stay a fixed identifier and must not come from input.
std::string TrackDetails::details_table() const {
  return kTracksTable;
}
std::string TrackDetails::cache_table() const {
  return kTrackCacheTable;
}
std::string TrackDetails::locker_table() const {
  return kTrackLockerTable;
}

// The addition is done by SQLite inside one statement, so the old count need not be read first.
// Errors from preparing, binding or running it are logged and swallowed, so the caller can't tell
// that a play went uncounted.
void TrackDetails::count_play(int64_t id) const {
  std::lock_guard<std::mutex> hold(database_.lock());
  try {
    // The id is bound, but the table name has to be formatted in, because SQL parameters can stand
    // only for values.
    SQLite::Statement update(
        database_.connection(),
        fmt::format("UPDATE '{}' SET num_plays = num_plays + 1 WHERE id = ?", details_table()));
    update.bind(1, id);
    update.exec();
  } catch (const std::exception& error) {
    logger_->error("Failed to update play count on asset {}: {}.", id, error.what());
  }
}

void TrackDetails::store_size(int64_t id, uint32_t size) const {
  std::lock_guard<std::mutex> hold(database_.lock());
  try {
    SQLite::Statement update(
        database_.connection(),
        fmt::format("UPDATE {} SET size = :size WHERE id = :id", details_table()));
    // SQLite integers are signed 64-bit, so the whole uint32_t range fits, up to 4294967295.
    update.bind(":size", size);
    update.bind(":id", id);
    update.exec();
  } catch (const std::exception& error) {
    logger_->error("Failed to update size for {}: {}", id, error.what());
  }
}

// Writes null instead of 0, so a row with no known size stays distinct from one where store_size
// wrote 0.
void TrackDetails::clear_size(int64_t id) const {
  std::lock_guard<std::mutex> hold(database_.lock());
  try {
    SQLite::Statement update(
        database_.connection(),
        fmt::format("UPDATE {} SET size = null WHERE id = ?", details_table()));
    update.bind(1, id);
    update.exec();
  } catch (const std::exception& error) {
    logger_->error("Failed to update size of {} to 0: {}", id, error.what());
  }
}

}  // namespace crateway
