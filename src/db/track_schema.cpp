// The migration steps of the track tables, run by the database's start-up sequence on the
// starting thread, without the database lock. The creation of the tables is one transaction,
// so a failure leaves no partial schema behind.
#include "db/track_schema.h"

#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "db/track_tables.h"

namespace crateway {
namespace {

bool create_track_tables(SQLite::Database& connection, spdlog::logger& logger) {
  try {
    SQLite::Transaction transaction(connection);
    connection.exec(fmt::format(
        "CREATE TABLE {} (id PRIMARY KEY,name VARCHAR(200),artists VARCHAR(255),num_plays "
        "INTEGER,length_ms INTEGER,stream_quality VARCHAR(32),bpm INTEGER,notes TEXT,key "
        "VARCHAR(32),rating INTEGER,album_artwork VARCHAR(2048),release_name "
        "VARCHAR(200),genre VARCHAR(200),date_added INTEGER,location VARCHAR(2048),json TEXT)",
        kTracksTable));
    connection.exec(fmt::format("CREATE TABLE {} (id PRIMARY KEY)", kTrackCacheTable));
    connection.exec(fmt::format("CREATE TABLE {} (id PRIMARY KEY)", kTrackLockerTable));
    transaction.commit();
    return true;
  } catch (const std::exception& error) {
    logger.error("Database track migration failed: {}.", error.what());
    return false;
  }
}

bool add_size_column(SQLite::Database& connection, spdlog::logger& logger) {
  try {
    connection.exec(fmt::format("ALTER TABLE {} ADD size INTEGER", kTracksTable));
    return true;
  } catch (const std::exception& error) {
    logger.error("Database track migration failed (couldn't add size): {}.", error.what());
    return false;
  }
}

}  // namespace

bool migrate_tracks(SQLite::Database& connection, spdlog::logger& logger, uint32_t from_version) {
  switch (from_version) {
    case 0:
      return create_track_tables(connection, logger);
    case 1:
      return add_size_column(connection, logger);
    default:
      logger.debug("No track migrations found upgrading from version {}.", from_version);
      return true;
  }
}

}  // namespace crateway
