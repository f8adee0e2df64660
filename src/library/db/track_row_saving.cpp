// Saving a track's metadata row from the JSON of its download location answer. Called from a
// track asset's save_details on the location request's thread, with the asset's mutex held;
// the database lock is taken for the existence test and again for the write.
#include "library/db/track_row_saving.h"

#include <string>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "os/clock.h"

namespace crateway {
namespace {

// The fields of a row, pointing into the track's JSON; null texts are stored as NULL.
struct TrackRow {
  const char* name = nullptr;
  std::string artists;
  int64_t length_ms = 0;
  const char* stream_quality = nullptr;
  uint32_t bpm = 0;
  const char* key = nullptr;
  const char* album_artwork = nullptr;
  const char* release_name = nullptr;
  const char* genre = nullptr;
  JsonText json;
};

const JsonValue* object_member(const JsonValue* object, const char* key) {
  if (object == nullptr || object->kind != kJsonObject) {
    return nullptr;
  }
  const JsonValue* member = json_get(object, key);
  return member != nullptr && member->kind == kJsonObject ? member : nullptr;
}

const char* text_member(const JsonValue* object, const char* key) {
  if (object == nullptr || object->kind != kJsonObject) {
    return nullptr;
  }
  const JsonValue* member = json_get_string(object, key);
  return member != nullptr ? member->value.string : nullptr;
}

const JsonValue* integer_member(const JsonValue* object, const char* key) {
  if (object == nullptr || object->kind != kJsonObject) {
    return nullptr;
  }
  return json_get_int(object, key);
}

// The artists' names joined by ","; an artist without a name adds nothing, not even its comma.
std::string joined_artist_names(const JsonValue* track) {
  std::string names;
  const JsonValue* artists =
      track->kind == kJsonObject ? json_get_array(track, "artists") : nullptr;
  if (artists == nullptr) {
    return names;
  }
  for (const JsonValue* artist = artists->child; artist != nullptr; artist = artist->next) {
    const char* name = text_member(artist, "name");
    if (name == nullptr) {
      continue;
    }
    names += name;
    if (artist->next != nullptr) {
      names += ',';
    }
  }
  return names;
}

bool has_required_members(spdlog::logger& logger, int64_t id, const JsonValue* track) {
  bool complete = true;
  if (integer_member(track, "length_ms") == nullptr) {
    logger.error("Track {} save error: No 'length_ms'.", id);
    complete = false;
  }
  if (text_member(track, "stream_quality") == nullptr) {
    logger.error("Track {} save error: No 'stream_quality'.", id);
    complete = false;
  }
  if (text_member(track, "location") == nullptr) {
    logger.error("Track {} save error: No 'location'.", id);
    complete = false;
  }
  return complete;
}

// Reads the row from track and strips its download location, which is only valid for a while
// and must not be kept with the stored metadata.
TrackRow row_from(JsonValue* track) {
  TrackRow row;
  row.name = text_member(track, "name");
  row.artists = joined_artist_names(track);
  row.length_ms = integer_member(track, "length_ms")->value.integer;
  row.stream_quality = text_member(track, "stream_quality");
  const JsonValue* bpm = integer_member(track, "bpm");
  row.bpm = bpm != nullptr ? static_cast<uint32_t>(bpm->value.integer) : 0;
  row.key = text_member(object_member(track, "key"), "name");
  const JsonValue* release = object_member(track, "release");
  row.release_name = text_member(release, "name");
  row.album_artwork = text_member(object_member(release, "image"), "uri");
  row.genre = text_member(object_member(track, "genre"), "name");
  // Every member of that name goes, not only the first one that the lookups see.
  while (json_get(track, "location") != nullptr) {
    json_remove(track, "location");
  }
  row.json.reset(json_print(track));
  return row;
}

void bind_text(SQLite::Statement& statement, int index, const char* text) {
  if (text == nullptr) {
    statement.bind(index);
  } else {
    statement.bind(index, text);
  }
}

void update_row(SQLite::Database& connection, const std::string& table, int64_t id,
                const TrackRow& row) {
  SQLite::Statement update(
      connection, fmt::format("UPDATE {} SET name = ?,artists = ?,length_ms = ?,stream_quality = "
                              "?,bpm = ?,key = ?,album_artwork = ?,release_name = ?,genre = "
                              "?,json = ? WHERE id = ?",
                              table));
  bind_text(update, 1, row.name);
  update.bind(2, row.artists);
  update.bind(3, row.length_ms);
  bind_text(update, 4, row.stream_quality);
  update.bind(5, row.bpm);
  bind_text(update, 6, row.key);
  bind_text(update, 7, row.album_artwork);
  bind_text(update, 8, row.release_name);
  bind_text(update, 9, row.genre);
  bind_text(update, 10, row.json.get());
  update.bind(11, id);
  update.exec();
}

void insert_row(SQLite::Database& connection, const std::string& table, int64_t id,
                const TrackRow& row) {
  SQLite::Statement insert(
      connection,
      fmt::format("INSERT INTO {} VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  table));
  insert.bind(1, id);
  bind_text(insert, 2, row.name);
  insert.bind(3, row.artists);
  insert.bind(4, int32_t{0});
  insert.bind(5, row.length_ms);
  bind_text(insert, 6, row.stream_quality);
  insert.bind(7, row.bpm);
  bind_text(insert, 9, row.key);
  bind_text(insert, 11, row.album_artwork);
  bind_text(insert, 12, row.release_name);
  bind_text(insert, 13, row.genre);
  insert.bind(14, static_cast<int32_t>(os::clock().wall_seconds()));
  bind_text(insert, 16, row.json.get());
  insert.exec();
}

}  // namespace

bool save_track_details(LibraryDatabase& database, spdlog::logger& logger, const std::string& table,
                        int64_t id, JsonValue* track) {
  if (!has_required_members(logger, id, track)) {
    return false;
  }
  const TrackRow row = row_from(track);
  if (!row.json) {
    logger.error("Track {} save error: No memory for its json.", id);
    return false;
  }
  const bool exists = database.row_exists(table, id);
  try {
    std::lock_guard<std::mutex> hold(database.lock());
    if (exists) {
      update_row(database.connection(), table, id, row);
    } else {
      insert_row(database.connection(), table, id, row);
    }
    return true;
  } catch (const std::exception& error) {
    logger.error("Track {} save error: {}", id, error.what());
    return false;
  }
}

}  // namespace crateway
