// The orphan clean-up of an oversized database: track rows that no cache or locker entry
// refers to are deleted in one transaction. Runs during the database's start-up, on the
// starting thread, without the database lock.
#include "db/orphan_cleanup.h"

#include <cstdint>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "db/track_tables.h"

namespace crateway {

bool remove_orphans(SQLite::Database& connection, spdlog::logger& logger) {
  try {
    SQLite::Statement orphans(
        connection, fmt::format("SELECT t.id FROM {} t LEFT JOIN {} cache on cache.id = t.id "
                                "LEFT JOIN {} locker on locker.id = t.id WHERE cache.id is null "
                                "AND locker.id is null",
                                kTracksTable, kTrackCacheTable, kTrackLockerTable));
    SQLite::Transaction transaction(connection);
    // The ids are read before the first delete: SQLite leaves it undefined whether a running
    // query sees rows that the same connection deletes under it.
    std::vector<int64_t> ids;
    while (orphans.executeStep()) {
      ids.push_back(orphans.getColumn(0).getInt64());
    }
    SQLite::Statement remove(connection, fmt::format("DELETE FROM {} WHERE id = ?", kTracksTable));
    for (const int64_t id : ids) {
      remove.reset();
      remove.bind(1, id);
      remove.exec();
    }
    transaction.commit();
  } catch (const std::exception& error) {
    logger.error("Failed to clean up {} table: {}.", kTracksTable, error.what());
  }
  return true;
}

}  // namespace crateway
