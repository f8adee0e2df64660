// Start-up of the user's database on real files: migration from each schema version, repair
// of a file that is not a database, the size limit, and the backup path's failures.
#include "db/library_database.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/track_schema.h"
#include "host_harness/temp_folder.h"
#include "os/files.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"

namespace crateway {
namespace {

using harness::TempFolder;
using testing::LogCapture;

// Starts LibraryDatabase on files in a temporary folder and judges it by its log messages, schema
// version, rows and the files it leaves, then runs migrate_tracks alone on a bare connection. A
// test prepares the files either by writing them directly or by opening and closing the library
// once, and then opens it again for the start under test. Messages gather in one capture, so
// preparation must empty it before messages are compared. Destroying a LibraryDatabase attempts
// another backup, so the start-up backup has to be examined while the object is still alive. The
// limit is 50 * 1024 * 1024 bytes, far above what these tests write.
constexpr uint64_t kDefaultLimit = 52428800;

// Reads the integer SQLite keeps in the file header for the application's own use; it is 0 in a
// file where nobody has set it.
int32_t stored_version(SQLite::Database& connection) {
  return connection.execAndGet("PRAGMA user_version").getInt();
}

// The inner query sorts the names before they are joined, so the result does not depend on
// creation order. With no tables, group_concat gives NULL, which arrives here as the empty string
// the NewerVersion3 case expects.
std::string table_names(SQLite::Database& connection) {
  SQLite::Statement query(connection,
                          "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE "
                          "type = 'table' ORDER BY name)");
  query.executeStep();
  return query.getColumn(0).getString();
}

bool tracks_have_size(SQLite::Database& connection) {
  return connection
             .execAndGet("SELECT count(*) FROM pragma_table_info('tracks') WHERE name = 'size'")
             .getInt() == 1;
}

class LibraryDatabaseTest : public ::testing::Test {
 protected:
  // Each call uses the same two paths, so closing one result and calling again acts as a restart
  // on the files left behind. A result that is not stored is destroyed at the end of its
  // statement, which closes the database and backs it up.
  std::unique_ptr<LibraryDatabase> open(uint64_t limit = kDefaultLimit) {
    return std::make_unique<LibraryDatabase>(log_.logger(), database_path_, backup_path_, limit);
  }

  // A database file written directly, as an older or newer library would have left it.
  void write_database(uint32_t tables_from_steps, int32_t version) {
    SQLite::Database connection(database_path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Step n upgrades from version n, so a count of 1 leaves the tables without the size column, 2
    // adds it, and 0 leaves no tables.
    for (uint32_t step = 0; step < tables_from_steps; ++step) {
      ASSERT_TRUE(migrate_tracks(connection, *log_.logger(), step));
    }
    connection.exec(fmt::format("PRAGMA user_version = {}", version));
    log_.take();
  }

  // Members are initialised in the order of declaration, so folder_ must stay ahead of the two
  // paths built from it.
  TempFolder folder_;
  LogCapture log_;
  std::string database_path_ = folder_.file("sqlite3.db");
  std::string backup_path_ = folder_.file("backup.db");
};

// What is on disk before the start. kVersion3 has a version number but no tables, and
// kTablesAtVersion0 has the tables of step 0 under version 0, so running that step again collides
// with them.
enum class Existing { kNothing, kVersion1, kVersion2, kVersion3, kTablesAtVersion0 };

struct StartCase {
  const char* name;
  Existing existing;
  std::vector<std::string> messages;  // "{backup}" stands for the backup path
  // Passed to was_migrated_to(1). It is true in FailedFirstStep although that step fails and the
  // version stays 0, so it must be read together with version_after.
  bool migrated_to_1;
  bool migrated_to_2;
  int32_t version_after;
  // The version inside the backup taken before migrating, hence the old one: Version1 ends at 2
  // while its backup holds 1.
  int32_t backup_version;  // -1 when no backup may be made
  std::string tables_after;
  bool size_column_after;
};

class LibraryDatabaseStart : public LibraryDatabaseTest,
                             public ::testing::WithParamInterface<StartCase> {};

TEST_P(LibraryDatabaseStart, MigratesFromTheStoredVersion) {
  const StartCase& c = GetParam();
  switch (c.existing) {
    case Existing::kNothing:
      break;
    case Existing::kVersion1:
      write_database(1, 1);
      break;
    case Existing::kVersion2:
      write_database(2, 2);
      break;
    case Existing::kVersion3:
      write_database(0, 3);
      break;
    case Existing::kTablesAtVersion0:
      write_database(1, 0);
      break;
  }

  std::unique_ptr<LibraryDatabase> database = open();

  std::vector<std::string> expected;
  for (const std::string& message : c.messages) {
    // The pattern comes from the case table at run time, so fmt::runtime is needed to bypass the
    // compile-time format check. Any other brace in a message would have to be doubled.
    expected.push_back(fmt::format(fmt::runtime(message), fmt::arg("backup", backup_path_)));
  }
  EXPECT_EQ(log_.take(), expected);
  EXPECT_EQ(database->was_migrated_to(1), c.migrated_to_1);
  EXPECT_EQ(database->was_migrated_to(2), c.migrated_to_2);
  EXPECT_EQ(database->schema_version(), c.version_after);
  EXPECT_EQ(table_names(database->connection()), c.tables_after);
  EXPECT_EQ(tracks_have_size(database->connection()), c.size_column_after);
  if (c.backup_version < 0) {
    // A file already at version 2 is not backed up at start. The check works only while database
    // is open, because closing it makes a backup.
    EXPECT_FALSE(os::is_regular_file(backup_path_));
  } else {
    SQLite::Database backup(backup_path_);
    EXPECT_EQ(stored_version(backup), c.backup_version);
  }
}

// A backup and a migration attempt follow whenever the stored version differs from 2, even when it
// is higher. From version 3 there is no step to run, so the file keeps version 3, stays without
// tables and logs no success message. The name given to each case becomes part of the test's name,
// so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Versions, LibraryDatabaseStart,
    ::testing::Values(
        StartCase{
            "NewFolder",
            Existing::kNothing,
            {"debug Database schema version: 0", "debug Database backed up to {backup}",
             "info Migrating database from schema 0 to 2.", "debug Database migration successful."},
            true,
            true,
            2,
            0,
            "track_cache,track_locker,tracks",
            true},
        StartCase{
            "Version1",
            Existing::kVersion1,
            {"debug Database schema version: 1", "debug Database backed up to {backup}",
             "info Migrating database from schema 1 to 2.", "debug Database migration successful."},
            false,
            true,
            2,
            1,
            "track_cache,track_locker,tracks",
            true},
        StartCase{"Version2",
                  Existing::kVersion2,
                  {"debug Database schema version: 2"},
                  false,
                  false,
                  2,
                  -1,
                  "track_cache,track_locker,tracks",
                  true},
        StartCase{"NewerVersion3",
                  Existing::kVersion3,
                  {"debug Database schema version: 3", "debug Database backed up to {backup}",
                   "info Migrating database from schema 3 to 2."},
                  false,
                  false,
                  3,
                  3,
                  "",
                  false},
        StartCase{"FailedFirstStep",
                  Existing::kTablesAtVersion0,
                  {"debug Database schema version: 0", "debug Database backed up to {backup}",
                   "info Migrating database from schema 0 to 2.",
                   "error Database track migration failed: table tracks already exists."},
                  true,
                  false,
                  0,
                  0,
                  "track_cache,track_locker,tracks",
                  false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// The unnamed first open creates the schema, adds row 42 and, on closing, leaves a backup
// containing that row. The database is then overwritten with 4096 letters, which lack the header
// SQLite looks for. Finding row 42 afterwards shows the content came from the backup, and version
// 2 in the log shows the restored copy needed no migration.
TEST_F(LibraryDatabaseTest, FileThatIsNotADatabaseIsReplacedByTheBackupAndKeptAside) {
  open()->connection().exec("INSERT INTO tracks (id, name) VALUES (42, 'kept')");
  const std::string text(4096, 'x');
  testing::write_bytes(database_path_, text);
  log_.take();

  std::unique_ptr<LibraryDatabase> database = open();

  const std::vector<std::string> messages = log_.take();
  // Guards the indexing below. Only the first three messages are fixed; later ones are allowed.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "error Failed to check if database is ok: file is not a database");
  EXPECT_EQ(
      messages[1],
      fmt::format("warning Database failed its check and was kept as {}.corrupt.", database_path_));
  EXPECT_EQ(messages[2], "debug Database schema version: 2");
  EXPECT_TRUE(database->row_exists("tracks", 42));
  EXPECT_EQ(testing::read_bytes(database_path_ + ".corrupt"), text);
}

TEST_F(LibraryDatabaseTest, FileThatIsNotADatabaseWithoutBackupIsRebuiltEmpty) {
  const std::string text(4096, 'x');
  testing::write_bytes(database_path_, text);
  // A leftover from an earlier failure must not block the new one from being kept: the .corrupt
  // file ends up with the new bytes.
  testing::write_bytes(database_path_ + ".corrupt", "an older failure");

  std::unique_ptr<LibraryDatabase> database = open();

  EXPECT_EQ(database->schema_version(), 2);
  EXPECT_EQ(table_names(database->connection()), "track_cache,track_locker,tracks");
  EXPECT_EQ(database->connection().execAndGet("SELECT count(*) FROM tracks").getInt(), 0);
  EXPECT_EQ(testing::read_bytes(database_path_ + ".corrupt"), text);
}

class LibraryDatabaseSize : public LibraryDatabaseTest {
 protected:
  // 200 orphan rows with bulky JSON, one cached and one locker row; returns the file's size.
  uint64_t fill_with_orphans() {
    std::unique_ptr<LibraryDatabase> database = open();
    SQLite::Database& connection = database->connection();
    // One transaction around all the inserts spares a separate commit for each of the 202 rows.
    connection.exec("BEGIN");
    for (int id = 1; id <= 202; ++id) {
      SQLite::Statement insert(connection, "INSERT INTO tracks (id, json) VALUES (?, ?)");
      insert.bind(1, id);
      insert.bind(2, std::string(4000, 'j'));
      insert.exec();
    }
    // Rows 1 and 2 are referenced from the cache and locker tables, which leaves 3 to 202 as the
    // 200 orphans.
    connection.exec("INSERT INTO track_cache VALUES (1)");
    connection.exec("INSERT INTO track_locker VALUES (2)");
    connection.exec("COMMIT");
    // The database must be closed before its file is measured, so that the size returned is the
    // one the next open finds.
    database.reset();
    log_.take();
    return os::file_size(database_path_);
  }

  int row_count(LibraryDatabase& database) {
    return database.connection().execAndGet("SELECT count(*) FROM tracks").getInt();
  }
};

// With the limit at size - 1 the file is over by the smallest possible amount. Only the two
// referenced rows survive.
TEST_F(LibraryDatabaseSize, DatabaseOneByteOverTheLimitLosesItsOrphansAndIsVacuumed) {
  const uint64_t size = fill_with_orphans();

  std::unique_ptr<LibraryDatabase> database = open(size - 1);

  EXPECT_EQ(log_.take(),
            (std::vector<std::string>{
                "debug Database schema version: 2",
                fmt::format("info Database oversized ({} > {}). Cleaning.", size, size - 1)}));
  EXPECT_EQ(row_count(*database), 2);
  EXPECT_TRUE(database->row_exists("tracks", 1));
  EXPECT_TRUE(database->row_exists("tracks", 2));
  // Deleting rows alone would leave free pages in the file; it shrinks only through the vacuum.
  // About 800,000 bytes of JSON fall to about 8,000, well under a tenth.
  EXPECT_LT(os::file_size(database_path_), size / 10);
}

// Pins the comparison as strictly greater: a size equal to the limit triggers no cleaning, so all
// 202 rows and the file's size remain.
TEST_F(LibraryDatabaseSize, DatabaseExactlyAtTheLimitIsLeftAlone) {
  const uint64_t size = fill_with_orphans();

  std::unique_ptr<LibraryDatabase> database = open(size);

  EXPECT_EQ(log_.take(), std::vector<std::string>{"debug Database schema version: 2"});
  EXPECT_EQ(row_count(*database), 202);
  EXPECT_EQ(os::file_size(database_path_), size);
}

TEST_F(LibraryDatabaseTest, MissingOrUnopenableBackupFailsEveryBackupButMigrationGoesOn) {
  struct Case {
    std::string backup_path;
    std::string message;
  };
  // SQLite creates a missing file but not a missing folder, so the second path cannot be opened.
  const std::vector<Case> cases = {
      {"", "warning No backup path set."},
      {folder_.file("missing/backup.db"),
       "error Database backup failed: unable to open database file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backup_path);
    // A fresh folder for each case makes the database start from version 0 again. It is declared
    // outside the inner block so that it outlives the database.
    harness::TempFolder user;
    {
      LibraryDatabase database(log_.logger(), user.file("sqlite3.db"), c.backup_path,
                               kDefaultLimit);
      EXPECT_EQ(log_.take(),
                (std::vector<std::string>{"debug Database schema version: 0", c.message,
                                          "info Migrating database from schema 0 to 2.",
                                          "debug Database migration successful."}));
      EXPECT_EQ(database.schema_version(), 2);
      EXPECT_FALSE(database.backup());
      // Drops the message of the explicit backup() call, so that the check after the block sees
      // only the one logged by the destructor.
      log_.take();
    }
    EXPECT_EQ(log_.take(), std::vector<std::string>{c.message});
  }
}

// The start from an empty folder already made a backup, at version 0 and without the row. Version
// 2 and row 5 in the file therefore prove that closing replaced it.
TEST_F(LibraryDatabaseTest, ClosingMakesTheBackupOfTheFinalState) {
  open()->connection().exec("INSERT INTO tracks (id) VALUES (5)");

  SQLite::Database backup(backup_path_);
  EXPECT_EQ(stored_version(backup), 2);
  EXPECT_EQ(backup.execAndGet("SELECT count(*) FROM tracks WHERE id = 5").getInt(), 1);
}

TEST(TrackSchema, EachStepRunsOnceAndUnknownVersionsHaveNoStep) {
  TempFolder folder;
  LogCapture log;
  SQLite::Database connection(folder.file("sqlite3.db"),
                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  struct Step {
    uint32_t from;
    bool result;
    std::vector<std::string> messages;
  };
  // The rows share one connection and depend on their order: each repeated step fails because the
  // one before it succeeded. The starting version comes from the argument, and a version without a
  // step counts as success with only a debug message.
  const std::vector<Step> steps = {
      {0, true, {}},
      {0, false, {"error Database track migration failed: table tracks already exists."}},
      {1, true, {}},
      {1,
       false,
       {"error Database track migration failed (couldn't add size): duplicate column name: "
        "size."}},
      {2, true, {"debug No track migrations found upgrading from version 2."}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.from);
    EXPECT_EQ(migrate_tracks(connection, *log.logger(), step.from), step.result);
    EXPECT_EQ(log.take(), step.messages);
  }
}

}  // namespace
}  // namespace crateway
