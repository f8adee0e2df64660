// The track tables' schema, one migration step at a time: version 0 (empty) to 1 creates the
// three tables, 1 to 2 adds the stored file size. Run by the database's start-up sequence,
// on the thread that starts the library, before other threads use the connection (no lock).
#ifndef CRATEWAY_DB_TRACK_SCHEMA_H
#define CRATEWAY_DB_TRACK_SCHEMA_H

#include <cstdint>

#include <SQLiteCpp/Database.h>
#include <spdlog/logger.h>

namespace crateway {

// The step from from_version to the next version; false (logged) when it failed, true for a
// version that has no step.
bool migrate_tracks(SQLite::Database& connection, spdlog::logger& logger, uint32_t from_version);

}  // namespace crateway

#endif  // CRATEWAY_DB_TRACK_SCHEMA_H
