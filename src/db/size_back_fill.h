// The stored sizes of tracks downloaded before the tracks table had a size column. The library
// runs it once, right after its database was migrated to version 2, on the thread that starts
// it and before the track store exists, so no lock is taken.
#ifndef CRATEWAY_DB_SIZE_BACK_FILL_H
#define CRATEWAY_DB_SIZE_BACK_FILL_H

#include <string>

#include <SQLiteCpp/Database.h>
#include <spdlog/logger.h>

namespace crateway {

// Writes the size of each track file of tracks_folder into its row; files whose name spells no
// id are deleted. Failures are logged per file and the walk goes on.
void back_fill_sizes(SQLite::Database& connection, spdlog::logger& logger,
                     const std::string& tracks_folder);

}  // namespace crateway

#endif  // CRATEWAY_DB_SIZE_BACK_FILL_H
