// One user's SQLite database of track metadata, with its backup beside it. Construction opens
// the file, repairs it from the backup when it fails its check, brings the schema to the
// current version, and cleans the file when it has grown past the size limit; destruction
// backs it up again.
//
// Built by the user's storage object on the thread that starts the library; afterwards host
// threads, download threads and the play-event analysis thread share it. Every statement on
// connection() runs while its caller holds lock(), a plain mutex that is the innermost lock of
// the library: nothing else is locked while it is held. The public operations below take it
// themselves; the start-up sequence runs without it, as no other thread has the object yet.
#ifndef CRATEWAY_DB_LIBRARY_DATABASE_H
#define CRATEWAY_DB_LIBRARY_DATABASE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <SQLiteCpp/Database.h>
#include <spdlog/logger.h>

namespace crateway {

class LibraryDatabase {
 public:
  static constexpr int32_t kCurrentSchemaVersion = 2;
  static constexpr int kBusyTimeoutMs = 5000;

  // Throws the SQLite wrapper's exception only when the database file cannot be opened; every
  // other problem is logged and the object is usable. An empty backup path means no backups.
  LibraryDatabase(std::shared_ptr<spdlog::logger> logger, std::string database_path,
                  std::string backup_path, uint64_t size_limit);
  ~LibraryDatabase();

  LibraryDatabase(const LibraryDatabase&) = delete;
  LibraryDatabase& operator=(const LibraryDatabase&) = delete;

  // Callers hold lock() while they use the connection.
  SQLite::Database& connection() { return *connection_; }
  std::mutex& lock() { return lock_; }

  // Whether the file is a database SQLite can check; problems the check reports as rows do
  // not count.
  bool check();
  // The stored schema version, -1 when it cannot be read.
  int32_t schema_version();
  bool set_schema_version(int32_t version);
  // Copies every page to the backup file. False only when no backup could be attempted.
  bool backup();
  // Whether this object's start-up attempted the migration step to version.
  bool was_migrated_to(uint32_t version) const;
  bool row_exists(const std::string& table, int64_t id);

 private:
  void open();
  void restore_from_backup();
  void migrate();
  void limit_size(uint64_t size_limit);

  std::shared_ptr<spdlog::logger> logger_;
  std::mutex lock_;
  std::unique_ptr<SQLite::Database> connection_;
  std::string database_path_;
  std::string backup_path_;
  std::set<uint32_t> migrated_versions_;
};

}  // namespace crateway

#endif  // CRATEWAY_DB_LIBRARY_DATABASE_H
