// The size back-fill after the migration to version 2: a walk of the tracks folder that writes
// each file's size into its row. Run once by the library's start-up, on the starting thread,
// before the track store exists; no lock.
#include "db/size_back_fill.h"

#include <cstdint>
#include <string>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/id_from_stem.h"
#include "db/track_tables.h"
#include "os/files.h"

namespace crateway {

void back_fill_sizes(SQLite::Database& connection, spdlog::logger& logger,
                     const std::string& tracks_folder) {
  const std::string statement = fmt::format("UPDATE {} SET size = ? WHERE id = ?", kTracksTable);
  for (const std::string& name : os::list_files(tracks_folder)) {
    if (!os::ends_with(name, kTrackFileExtension)) {
      continue;
    }
    const std::string path = os::join_path(tracks_folder, name);
    const int64_t id = id_from_stem(logger, name);
    if (id == 0) {
      os::remove_file(path);
      continue;
    }
    try {
      SQLite::Statement update(connection, statement);
      update.bind(1, os::file_size(path));
      update.bind(2, id);
      update.exec();
    } catch (const std::exception& error) {
      logger.error("Failed to add size for {}: {}", path, error.what());
    }
  }
}

}  // namespace crateway
