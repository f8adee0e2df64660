// A user folder under /tmp with its database open at the current schema and the track details
// over it: the starting point of the track table tests. Start-up messages are already taken.
#ifndef CRATEWAY_TESTS_SUPPORT_LIBRARY_FIXTURE_H
#define CRATEWAY_TESTS_SUPPORT_LIBRARY_FIXTURE_H

#include <cstdint>
#include <memory>
#include <string>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/library_database.h"
#include "db/track_row_saving.h"
#include "host_harness/temp_folder.h"
#include "json/json.h"
#include "os/files.h"
#include "store/track_details.h"
#include "support/log_capture.h"

namespace crateway::testing {

class LibraryFixture : public ::testing::Test {
 protected:
  LibraryFixture()
      : database_(log_.logger(), folder_.file("sqlite3.db"), folder_.file("backup.db"), 52428800),
        details_(os::make_subfolder(folder_.path(), "tr"), log_.logger(), database_) {
    log_.take();
  }

  // Saves a minimal valid track row whose JSON has the given extra members ("" for none).
  bool save(int64_t id, const std::string& extra_members) {
    const std::string text = fmt::format(
        R"({{"id":{},"length_ms":180000,"stream_quality":"hq","location":"https://cdn/{}"{}{}}})",
        id, id, extra_members.empty() ? "" : ",", extra_members);
    JsonPtr track(json_parse(text.c_str()));
    return save_track_details(database_, *log_.logger(), details_.details_table(), id, track.get());
  }

  void exec(const std::string& sql) { database_.connection().exec(sql); }

  // The first column of the first row, as text ("NULL" for a null value, "" for no row).
  std::string value_of(const std::string& sql) {
    SQLite::Statement query(database_.connection(), sql);
    if (!query.executeStep()) {
      return "";
    }
    return query.getColumn(0).isNull() ? "NULL" : query.getColumn(0).getString();
  }

  harness::TempFolder folder_;
  LogCapture log_;
  LibraryDatabase database_;
  TrackDetails details_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_LIBRARY_FIXTURE_H
