// The saving of a track's metadata row from the JSON that comes with its download location.
// A track asset calls it from its save_details while the asset loader handles the location
// answer, on that request's thread with the asset's mutex held; the database lock is taken here
// for the write.
#ifndef CRATEWAY_DB_TRACK_ROW_SAVING_H
#define CRATEWAY_DB_TRACK_ROW_SAVING_H

#include <cstdint>
#include <string>

#include <spdlog/logger.h>

#include "db/library_database.h"
#include "json/json.h"

namespace crateway {

// Inserts or updates the row of track id in the tracks table (named table) from track, which must
// hold an integer "length_ms", a text "stream_quality" and a text "location" (each one missing is
// logged; nothing is written). The "location" member is removed from track before its text is
// stored. An update keeps the row's play count, date added and size. False when a member was
// missing or the database failed, so the load ends as a save failure.
bool save_track_details(LibraryDatabase& database, spdlog::logger& logger, const std::string& table,
                        int64_t id, JsonValue* track);

}  // namespace crateway

#endif  // CRATEWAY_DB_TRACK_ROW_SAVING_H
