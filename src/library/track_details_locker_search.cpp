// TrackDetails::search_locker: the host's search among the tracks kept for offline use. Runs on
// the host thread that asked; the query runs under the database lock, and the answer is
// reported after the lock is released, since the host may call back into the library from its
// result callback.
#include <string>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "api/vocabulary/result_codes.h"
#include "json/json.h"
#include "library/track_details.h"

namespace crateway {
namespace {

// Byte-wise and ASCII only, so the match is the same whatever the user's locale.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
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
    std::lock_guard<std::mutex> hold(database_.lock());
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
      if (ascii_lower(query.getColumn(0).getText()).find(wanted) == std::string::npos &&
          ascii_lower(query.getColumn(1).getText()).find(wanted) == std::string::npos) {
        continue;
      }
      json_add(entry.get(), "track", track.release());
      json_append(results, entry.release());
    }
    return kResultOk;
  } catch (const std::exception& error) {
    logger_->error("Failed to search locker: {}.", error.what());
    return kResultDiskError;
  }
}

}  // namespace crateway
