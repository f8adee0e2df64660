// TrackRows: the small statements on the rows of the tracks table: play counts, stored sizes,
// and the length and stream quality that a play record needs. The track store's details and its
// track assets use it on host threads, download threads and at the store's start-up; the
// play-event analytics thread reads the play metadata with the client lock held.
//
// Each operation takes the database lock for its one statement, so callers must not hold that
// lock. It holds no state that changes.
#ifndef CRATEWAY_DB_TRACK_ROWS_H
#define CRATEWAY_DB_TRACK_ROWS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "db/library_database.h"

namespace crateway {

// What a play record takes from its track's row.
struct PlayMetadata {
  int32_t length_ms = 0;
  std::string stream_quality;
};

class TrackRows {
 public:
  // table is the tracks table as the track store names it. The database must outlive this
  // object.
  TrackRows(LibraryDatabase& database, std::shared_ptr<spdlog::logger> logger, std::string table);

  const std::string& table() const { return table_; }
  LibraryDatabase& database() const { return database_; }

  // A missing row counts nothing: the first open of a track comes before its row is saved.
  // Failures are logged.
  void count_play(int64_t id) const;
  void store_size(int64_t id, uint32_t size) const;
  void clear_size(int64_t id) const;
  // The size recorded for the track, 0 when there is none or it cannot be read (logged).
  uint32_t stored_size(int64_t id) const;
  // Nothing when the track has no row (not logged), or when the database fails or holds a
  // length that is no 32-bit count of milliseconds (logged as an error).
  std::optional<PlayMetadata> play_metadata(int64_t id) const;

 private:
  LibraryDatabase& database_;
  const std::shared_ptr<spdlog::logger> logger_;
  const std::string table_;
};

}  // namespace crateway

#endif  // CRATEWAY_DB_TRACK_ROWS_H
