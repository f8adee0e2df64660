// The list of the locker's tracks (see offline_list.h), on the host thread that asked; the query
// runs under the database lock, the report after it is released.
#include "library/offline_list.h"

#include <mutex>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/library_database.h"
#include "json/json.h"
#include "store/track_details.h"
#include "vocabulary/result_codes.h"

namespace crateway {
namespace {

// Builds the JSON array of locker tracks and reports to the target once per call, either with the
// printed text, the array and its count or with a bare result code. Collecting is a function of
// its own, so its lock guard ends before the report is made. Errors travel as result codes, and a
// database exception is turned into one on the way.
void report_failure(const ResultTarget& target, int32_t code) {
  target.report(nullptr, code, nullptr, nullptr, nullptr, nullptr, -1, -1, -1, -1);
}

// Fills list with the locker's tracks; a result code.
int32_t collect_locker_tracks(LibraryDatabase& database, const TrackDetails& details,
                              JsonValue* list) {
  std::lock_guard<std::mutex> hold(database.lock());
  // The inner join leaves out a locker id that has no row in the details table.
  SQLite::Statement query(database.connection(),
                          fmt::format("SELECT json FROM {} a INNER JOIN {} l ON a.id = l.id",
                                      details.details_table(), details.locker_table()));
  while (query.executeStep()) {
    JsonPtr entry(json_new_object());
    JsonPtr track(json_parse(query.getColumn(0).getText()));
    // One null here ends the whole list, not just this entry; the entries gathered so far are
    // dropped, as a failure reports the code alone.
    if (!entry || !track) {
      details.logger()->error("Failed to allocate json structure for locker asset.");
      return kResultOutOfMemory;
    }
    // Each release passes ownership on, the track to its entry and the entry to the list, so
    // nothing is freed twice.
    json_add(entry.get(), "track", track.release());
    json_append(list, entry.release());
  }
  return kResultOk;
}

}  // namespace

void report_offline_list_unavailable(const ResultTarget& target) {
  report_failure(target, kResultLoginRequired);
}

void report_offline_list(LibraryDatabase& database, const TrackDetails& details,
                         const ResultTarget& target) {
  JsonPtr list(json_new_array());
  if (!list) {
    details.logger()->error("Failed to create json array.");
    report_failure(target, kResultOutOfMemory);
    return;
  }
  int32_t outcome;
  try {
    outcome = collect_locker_tracks(database, details, list.get());
  } catch (const std::exception&) {
    outcome = kResultDiskError;
  }
  JsonText body(outcome == kResultOk ? json_print(list.get()) : nullptr);
  // Checks the outcome too, so that an earlier failure, which also leaves body null, keeps its own
  // code.
  if (outcome == kResultOk && !body) {
    outcome = kResultOutOfMemory;
  }
  if (outcome != kResultOk) {
    report_failure(target, outcome);
    return;
  }
  const int32_t count = json_count(list.get());
  // body and list are freed when this function returns, so the pointers are good only during the
  // call. Three tracks report 3, 3, 1, 1; an empty locker is a success with count 0.
  target.report(nullptr, kResultOk, body.get(), list.get(), nullptr, nullptr, count, count, 1, 1);
}

}  // namespace crateway
