// The size back-fill after the migration to version 2: a walk of the tracks folder that writes
// each file's size into its row. Run once by the library's start-up, on the starting thread,
// before the track store exists; no lock.
#include "library/size_back_fill.h"

#include <cstdint>
#include <string>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "library/id_from_stem.h"
#include "os/files.h"

namespace crateway {

void back_fill_sizes(const TrackDetails& details, SQLite::Database& connection) {
  spdlog::logger& logger = *details.logger();
  const std::string statement =
      fmt::format("UPDATE {} SET size = ? WHERE id = ?", details.details_table());
  for (const std::string& name : os::list_files(details.tracks_folder())) {
    if (!os::ends_with(name, details.file_extension())) {
      continue;
    }
    const std::string path = os::join_path(details.tracks_folder(), name);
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
