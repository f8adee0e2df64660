// The online backup of the user's database into its backup file, made before every migration
// attempt and when the database object is destroyed. Runs on the thread that starts or
// replaces the user's storage, under the database lock, so no statement changes pages while
// they are copied.
#include <memory>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "db/library_database.h"

namespace crateway {
namespace {

struct BackupFinisher {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};
using BackupHandle = std::unique_ptr<sqlite3_backup, BackupFinisher>;

}  // namespace

bool LibraryDatabase::backup() {
  if (backup_path_.empty()) {
    logger_->warn("No backup path set.");
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  try {
    SQLite::Database destination(backup_path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The raw interface rather than the wrapper's Backup, which throws for some step results:
    // every step result that is not success is reported alike, as a warning.
    BackupHandle copy(
        sqlite3_backup_init(destination.getHandle(), "main", connection_->getHandle(), "main"));
    if (!copy) {
      throw SQLite::Exception(destination.getHandle());
    }
    const int status = sqlite3_backup_step(copy.get(), -1);
    if (status != SQLITE_OK && status != SQLITE_DONE) {
      logger_->warn("Database back failed with status {}.", status);
    } else {
      logger_->debug("Database backed up to {}", backup_path_);
    }
    return true;
  } catch (const std::exception& error) {
    logger_->error("Database backup failed: {}.", error.what());
    return false;
  }
}

}  // namespace crateway
