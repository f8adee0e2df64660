// Start-up sequence, closing backup and the small queries of the user's database. The start-up
// runs on the thread that starts the library for the user, before any other thread can reach
// the object, so the migration steps and the size check run without the database lock; the
// queries take it for their own duration.
#include "db/library_database.h"

#include <cstdio>
#include <utility>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/orphan_cleanup.h"
#include "db/track_schema.h"
#include "os/files.h"

namespace crateway {

LibraryDatabase::LibraryDatabase(std::shared_ptr<spdlog::logger> logger, std::string database_path,
                                 std::string backup_path, uint64_t size_limit)
    : logger_(std::move(logger)),
      database_path_(std::move(database_path)),
      backup_path_(std::move(backup_path)) {
  open();
  if (!check()) {
    restore_from_backup();
  }
  migrate();
  limit_size(size_limit);
}

LibraryDatabase::~LibraryDatabase() {
  backup();
  connection_.reset();
}

void LibraryDatabase::open() {
  connection_ = std::make_unique<SQLite::Database>(database_path_,
                                                   SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // The same user's database may be open in another slot (or read by another process): a
  // statement that meets its lock waits a while instead of failing at once, which would drop a
  // stored size or a locker entry.
  connection_->setBusyTimeout(kBusyTimeoutMs);
}

void LibraryDatabase::restore_from_backup() {
  connection_.reset();
  // The backup (or, without one, an empty file) replaces the database, so the file that failed
  // is kept beside it for anyone who wants to recover its rows by hand.
  const std::string kept_path = database_path_ + ".corrupt";
  if (std::rename(database_path_.c_str(), kept_path.c_str()) == 0) {
    logger_->warn("Database failed its check and was kept as {}.", kept_path);
  } else {
    logger_->warn("Failed to keep the database that failed its check as {}.", kept_path);
  }
  os::copy_file(backup_path_, database_path_);
  open();
}

void LibraryDatabase::migrate() {
  const int32_t version = schema_version();
  if (version != -1) {
    logger_->debug("Database schema version: {}", version);
  }
  if (version == kCurrentSchemaVersion) {
    return;
  }
  backup();
  logger_->info("Migrating database from schema {} to {}.", version, kCurrentSchemaVersion);
  if (version < 0 || version > kCurrentSchemaVersion) {
    return;
  }
  for (int32_t target = version + 1; target <= kCurrentSchemaVersion; ++target) {
    migrated_versions_.insert(static_cast<uint32_t>(target));
    if (!migrate_tracks(*connection_, *logger_, static_cast<uint32_t>(target - 1))) {
      return;
    }
  }
  if (set_schema_version(kCurrentSchemaVersion)) {
    logger_->debug("Database migration successful.");
  } else {
    logger_->error("Database migration unsuccessful.");
  }
}

void LibraryDatabase::limit_size(uint64_t size_limit) {
  const uint64_t size = os::file_size(database_path_);
  if (size <= size_limit) {
    return;
  }
  logger_->info("Database oversized ({} > {}). Cleaning.", size, size_limit);
  remove_orphans(*connection_, *logger_);
  try {
    connection_->exec("vacuum");
  } catch (const std::exception& error) {
    logger_->error("Failed to vacuum database: {}.", error.what());
  }
}

bool LibraryDatabase::check() {
  std::lock_guard<std::mutex> hold(lock_);
  try {
    connection_->exec("PRAGMA quick_check;");
    return true;
  } catch (const std::exception& error) {
    logger_->error("Failed to check if database is ok: {}", error.what());
    return false;
  }
}

int32_t LibraryDatabase::schema_version() {
  std::lock_guard<std::mutex> hold(lock_);
  try {
    SQLite::Statement query(*connection_, "PRAGMA user_version");
    if (!query.executeStep()) {
      return -1;
    }
    return query.getColumn(0).getInt();
  } catch (const std::exception& error) {
    logger_->error("Failed to get database schema version: {}.", error.what());
    return -1;
  }
}

bool LibraryDatabase::set_schema_version(int32_t version) {
  std::lock_guard<std::mutex> hold(lock_);
  try {
    connection_->exec(fmt::format("PRAGMA user_version = {}", version));
    return true;
  } catch (const std::exception& error) {
    logger_->error("Failed to updated database schema version: {}.", error.what());
    return false;
  }
}

bool LibraryDatabase::was_migrated_to(uint32_t version) const {
  return migrated_versions_.count(version) != 0;
}

bool LibraryDatabase::row_exists(const std::string& table, int64_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  try {
    SQLite::Statement query(*connection_, fmt::format("SELECT id FROM {} WHERE id = ?", table));
    query.bind(1, id);
    return query.executeStep();
  } catch (const std::exception& error) {
    logger_->debug("Exception occurred during DB row query: {}.", error.what());
    return false;
  }
}

}  // namespace crateway
