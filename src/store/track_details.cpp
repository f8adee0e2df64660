// TrackDetails (see track_details.h): table names, the track assets it makes, the locker search,
// and the play counts and sizes it keeps through TrackRows. Each statement runs under the
// database lock, on whichever thread the store or an asset uses.
#include "store/track_details.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/track_tables.h"
#include "json/json.h"
#include "store/track_asset.h"
#include "vocabulary/result_codes.h"

namespace crateway {
namespace {

// Byte-wise and ASCII only, so the match is the same whatever the user's locale.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    // Bytes outside A to Z pass unchanged, including those of multi-byte UTF-8 letters: "ABBÉ"
    // becomes "abbÉ".
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

void report_failure(const ResultTarget& target, int32_t code) {
  target.report(nullptr, code, nullptr, nullptr, nullptr, nullptr, -1, -1, -1, -1);
}

}  // namespace

// rows_ is built from the member logger_, since the parameter is already moved from. This relies
// on logger_ being declared before rows_.
TrackDetails::TrackDetails(std::string tracks_folder, std::shared_ptr<spdlog::logger> logger,
                           LibraryDatabase& database)
    : tracks_folder_(std::move(tracks_folder)),
      logger_(std::move(logger)),
      database_(database),
      rows_(database, logger_, kTracksTable) {}

std::string TrackDetails::file_extension() const {
  return kTrackFileExtension;
}
std::string TrackDetails::details_table() const {
  return kTracksTable;
}
std::string TrackDetails::cache_table() const {
  return kTrackCacheTable;
}
std::string TrackDetails::locker_table() const {
  return kTrackLockerTable;
}

// The asset keeps a reference to rows_, so this object must outlive it. Making it touches the disk
// and the database, and a std::exception thrown on the way becomes null here.
std::unique_ptr<IAsset> TrackDetails::create_asset(int64_t id) const {
  try {
    return std::make_unique<TrackAsset>(
        *this, rows_, logger_, id,
        fmt::format("{}/{}.{}", tracks_folder_, id, kTrackFileExtension));
  } catch (const std::exception&) {
    return nullptr;
  }
}

void TrackDetails::count_play(int64_t id) const {
  rows_.count_play(id);
}

void TrackDetails::store_size(int64_t id, uint32_t size) const {
  rows_.store_size(id, size);
}

void TrackDetails::clear_size(int64_t id) const {
  rows_.clear_size(id);
}

// Each path reports to target exactly once, and false means that a failure was reported. A search
// that matches nothing still succeeds, with a count of 0.
bool TrackDetails::search_locker(const std::string& text, const ResultTarget& target) const {
  JsonPtr results(json_new_array());
  if (!results) {
    logger_->error("Failed to create json array for results.");
    report_failure(target, kResultOutOfMemory);
    return false;
  }
  const int32_t outcome = collect_locker_matches(ascii_lower(text), results.get());
  if (outcome != kResultOk) {
    report_failure(target, outcome);
    return false;
  }
  // body and results stay owned here until the function returns, so the pointers handed to report
  // are released only after it.
  const JsonText body(json_print(results.get()));
  if (!body) {
    logger_->error("Failed to allocate json structure for locker asset.");
    report_failure(target, kResultOutOfMemory);
    return false;
  }
  const int32_t count = json_count(results.get());
  target.report(nullptr, kResultOk, body.get(), results.get(), nullptr, nullptr, count, count, 1,
                1);
  return true;
}

int32_t TrackDetails::collect_locker_matches(const std::string& wanted, JsonValue* results) const {
  try {
    // Declared before the query, so that the statement is destroyed first, while the lock is still
    // held.
    std::lock_guard<std::mutex> hold(database_.lock());
    // The inner join leaves out locker ids that have no row in the details table.
    SQLite::Statement query(
        database_.connection(),
        fmt::format("SELECT assets.name,assets.artists,assets.json FROM {} assets INNER JOIN {} "
                    "locker ON assets.id = locker.id",
                    details_table(), locker_table()));
    while (query.executeStep()) {
      JsonPtr entry(json_new_object());
      JsonPtr track(json_parse(query.getColumn(2).getText()));
      if (!entry || !track) {
        logger_->error("Failed to allocate json structure for locker asset.");
        return kResultOutOfMemory;
      }
      // A row is skipped only when both its name and its artists lack the text: "beat" finds
      // "Heartbeat". An empty text is found at position 0 of every string, so it matches every
      // row.
      if (ascii_lower(query.getColumn(0).getText()).find(wanted) == std::string::npos &&
          ascii_lower(query.getColumn(1).getText()).find(wanted) == std::string::npos) {
        continue;
      }
      // Ownership moves up step by step: the track goes into entry, then entry into results. Each
      // entry has the form {"track": ...}.
      json_add(entry.get(), "track", track.release());
      json_append(results, entry.release());
    }
    return kResultOk;
  } catch (const std::exception& error) {
    // Entries appended before the failure are not reported, because the caller then drops the
    // whole array.
    logger_->error("Failed to search locker: {}.", error.what());
    return kResultDiskError;
  }
}

}  // namespace crateway
