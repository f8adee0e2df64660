// The statements of TrackRows (see track_rows.h), each under the database lock for its own
// duration, on whichever thread the store, an asset or the analytics thread uses.
#include "db/track_rows.h"

#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace crateway {

TrackRows::TrackRows(LibraryDatabase& database, std::shared_ptr<spdlog::logger> logger,
                     std::string table)
    : database_(database), logger_(std::move(logger)), table_(std::move(table)) {}

// The addition happens inside the UPDATE, so no count is read into the program and no concurrent
// play can be lost between a read and a write. A NULL num_plays would stay NULL; rows saved from a
// location answer start at 0.
void TrackRows::count_play(int64_t id) const {
  std::lock_guard<std::mutex> hold(database_.lock());
  try {
    SQLite::Statement update(
        database_.connection(),
        fmt::format("UPDATE '{}' SET num_plays = num_plays + 1 WHERE id = ?", table_));
    update.bind(1, id);
    update.exec();
  } catch (const std::exception& error) {
    logger_->error("Failed to update play count on asset {}: {}.", id, error.what());
  }
}

// An UPDATE that matches no row succeeds without an error, so the size is kept only if the track's
// row already exists.
void TrackRows::store_size(int64_t id, uint32_t size) const {
  std::lock_guard<std::mutex> hold(database_.lock());
  try {
    SQLite::Statement update(database_.connection(),
                             fmt::format("UPDATE {} SET size = :size WHERE id = :id", table_));
    update.bind(":size", size);
    update.bind(":id", id);
    update.exec();
  } catch (const std::exception& error) {
    logger_->error("Failed to update size for {}: {}", id, error.what());
  }
}

// Writes NULL rather than 0, which returns the row to the state of a track with no recorded size;
// stored_size skips such rows and reports 0.
void TrackRows::clear_size(int64_t id) const {
  std::lock_guard<std::mutex> hold(database_.lock());
  try {
    SQLite::Statement update(database_.connection(),
                             fmt::format("UPDATE {} SET size = null WHERE id = ?", table_));
    update.bind(1, id);
    update.exec();
  } catch (const std::exception& error) {
    logger_->error("Failed to update size of {} to 0: {}", id, error.what());
  }
}

uint32_t TrackRows::stored_size(int64_t id) const {
  try {
    // Taken inside the try, so that on an exception the query is finalized and the lock released
    // before the handler logs.
    const std::lock_guard<std::mutex> hold(database_.lock());
    SQLite::Statement query(
        database_.connection(),
        fmt::format("SELECT size FROM {} WHERE id = ? AND size IS NOT NULL", table_));
    query.bind(1, id);
    if (query.executeStep()) {
      return query.getColumn(0).getUInt();
    }
  } catch (const std::exception& error) {
    logger_->warn("Failed to get size of asset {}: {}", id, error.what());
  }
  return 0;
}

std::optional<PlayMetadata> TrackRows::play_metadata(int64_t id) const {
  try {
    const std::string sql =
        fmt::format("SELECT length_ms,stream_quality FROM {0} WHERE {0}.id = ?", table_);
    std::lock_guard<std::mutex> held(database_.lock());
    SQLite::Statement query(database_.connection(), sql);
    query.bind(1, id);
    if (!query.executeStep()) {
      return std::nullopt;
    }
    // Read as 64 bits so that the range check sees the real value: a 32-bit read would turn
    // 4294967297 into 1 and pass it. 2147483647 is the largest length accepted, and a NULL length
    // reads as 0.
    const int64_t length = query.getColumn(0).getInt64();
    if (length < 0 || length > std::numeric_limits<int32_t>::max()) {
      // A heatmap for such a length would be nonsense, or take gigabytes.
      throw std::out_of_range(fmt::format("length_ms {} is out of range", length));
    }
    return PlayMetadata{static_cast<int32_t>(length), query.getColumn(1).getString()};
  } catch (const std::exception& error) {
    logger_->error("Analytics failed to add metadata to track {}: {}.", id, error.what());
    return std::nullopt;
  }
}

}  // namespace crateway
