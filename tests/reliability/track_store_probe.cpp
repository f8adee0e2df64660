/*
 * Answers questions about one user's folder straight from disk, with plain file checks for tracks
 * and the journal and a new SQLite connection for each query. A database that cannot be opened or
 * queried gives an empty answer in the lookups, the same as a missing row; only integrity() hands
 * back the error text. files_complete_or_gone() ties the rest together: it takes the ids found on
 * disk, asks the database for each stored size, then compares the file with the dev service's
 * audio.
 */
#include "track_store_probe.h"

#include <filesystem>
#include <system_error>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "devservice/dev_service.h"
#include "support/file_bytes.h"

namespace crateway::testing {
namespace {

constexpr int64_t kBlockBytes = 1024;

// Binds id to the query's single parameter and gives the first column of the first row. No row, a
// NULL value and an SQLite error, such as a lock still held after the two-second busy timeout, all
// give nullopt.
std::optional<int64_t> query_int(const std::string& database, const std::string& sql, int64_t id) {
  try {
    SQLite::Database connection(database, SQLite::OPEN_READONLY);
    connection.setBusyTimeout(2000);
    SQLite::Statement statement(connection, sql);
    statement.bind(1, static_cast<int64_t>(id));
    if (statement.executeStep() && !statement.getColumn(0).isNull()) {
      return statement.getColumn(0).getInt64();
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

TrackStoreProbe::TrackStoreProbe(const std::string& data_folder, int64_t user_id)
    : user_folder_(data_folder + "/" + std::to_string(user_id)) {}

std::string TrackStoreProbe::database_path() const {
  return user_folder_ + "/sqlite3.db";
}

std::string TrackStoreProbe::track_path(int64_t track_id) const {
  return user_folder_ + "/tr/" + std::to_string(track_id) + ".trk";
}

std::optional<int64_t> TrackStoreProbe::file_size(int64_t track_id) const {
  std::error_code error;
  const auto size = std::filesystem::file_size(track_path(track_id), error);
  if (error) {
    return std::nullopt;
  }
  return static_cast<int64_t>(size);
}

std::optional<int64_t> TrackStoreProbe::stored_size(int64_t track_id) const {
  return query_int(database_path(), "SELECT size FROM tracks WHERE id = ?", track_id);
}

bool TrackStoreProbe::in_locker(int64_t track_id) const {
  // The query selects the id itself, so having a value means the row exists.
  return query_int(database_path(), "SELECT id FROM track_locker WHERE id = ?", track_id)
      .has_value();
}

std::set<int64_t> TrackStoreProbe::locker_tracks() const {
  std::set<int64_t> ids;
  try {
    SQLite::Database connection(database_path(), SQLite::OPEN_READONLY);
    connection.setBusyTimeout(2000);
    SQLite::Statement statement(connection, "SELECT id FROM track_locker");
    while (statement.executeStep()) {
      ids.insert(statement.getColumn(0).getInt64());
    }
  } catch (const std::exception&) {
  }
  return ids;
}

bool TrackStoreProbe::has_hot_journal() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(database_path() + "-journal", error);
  // A missing or empty journal has nothing to roll back, so only one with bytes in it counts.
  return !error && size > 0;
}

std::string TrackStoreProbe::integrity() const {
  try {
    SQLite::Database connection(database_path(), SQLite::OPEN_READONLY);
    connection.setBusyTimeout(2000);
    return connection.execAndGet("PRAGMA integrity_check").getString();
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::set<int64_t> TrackStoreProbe::track_files() const {
  std::set<int64_t> ids;
  std::error_code error;
  // With the error code passed, a missing folder gives an empty range instead of an exception, and
  // so an empty set.
  for (const auto& entry : std::filesystem::directory_iterator(user_folder_ + "/tr", error)) {
    if (entry.path().extension() == ".trk") {
      ids.insert(std::stoll(entry.path().stem().string()));
    }
  }
  return ids;
}

std::string TrackStoreProbe::files_complete_or_gone() const {
  for (const int64_t id : track_files()) {
    const auto stored = stored_size(id);
    const int64_t length = devservice::DevService::audio_length(id);
    // A row whose size is NULL lands here as well as a missing row.
    if (!stored) {
      return "track " + std::to_string(id) + " has a file but is not stored";
    }
    if (*stored != length) {
      return "track " + std::to_string(id) + " is stored with size " + std::to_string(*stored);
    }
    const std::string bytes = read_bytes(track_path(id));
    // Rounds up to whole blocks: a length of 1500 gives 2523 / 1024 = 2 blocks, so 2048 bytes,
    // while 2048 stays 2048.
    const int64_t padded = (length + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    // The size is checked first, so the comparison has all length bytes to look at. The fill after
    // them is not compared.
    if (static_cast<int64_t>(bytes.size()) != padded ||
        bytes.compare(0, static_cast<size_t>(length),
                      devservice::DevService::audio_bytes(id, 0, length)) != 0) {
      return "track " + std::to_string(id) + " is stored but its file is not the track";
    }
  }
  return "";
}

}  // namespace crateway::testing
