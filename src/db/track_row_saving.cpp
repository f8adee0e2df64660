// Saving a track's metadata row from the JSON of its download location answer. Called from a
// track asset's save_details on the location request's thread, with the asset's mutex held;
// the database lock is taken for the one statement that writes the row.
#include "db/track_row_saving.h"

#include <mutex>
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

// One statement for a new row and for a row saved before: an update keeps the play count, the
// date added, the size of a stored file and the columns no answer fills.
constexpr const char* kUpsertRow =
    "INSERT INTO {} (id, name, artists, num_plays, length_ms, stream_quality, bpm, notes, key, "
    "rating, album_artwork, release_name, genre, date_added, location, json, size) "
    "VALUES (:id, :name, :artists, 0, :length_ms, :stream_quality, :bpm, NULL, :key, NULL, "
    ":album_artwork, :release_name, :genre, :date_added, NULL, :json, NULL) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, artists = excluded.artists, "
    "length_ms = excluded.length_ms, stream_quality = excluded.stream_quality, "
    "bpm = excluded.bpm, key = excluded.key, album_artwork = excluded.album_artwork, "
    "release_name = excluded.release_name, genre = excluded.genre, json = excluded.json";

void bind_text(SQLite::Statement& statement, const char* name, const char* text) {
  if (text == nullptr) {
    statement.bind(name);
  } else {
    statement.bind(name, text);
  }
}

void upsert_row(SQLite::Database& connection, const std::string& table, int64_t id,
                const TrackRow& row) {
  SQLite::Statement upsert(connection, fmt::format(kUpsertRow, table));
  upsert.bind(":id", id);
  bind_text(upsert, ":name", row.name);
  upsert.bind(":artists", row.artists);
  upsert.bind(":length_ms", row.length_ms);
  bind_text(upsert, ":stream_quality", row.stream_quality);
  upsert.bind(":bpm", row.bpm);
  bind_text(upsert, ":key", row.key);
  bind_text(upsert, ":album_artwork", row.album_artwork);
  bind_text(upsert, ":release_name", row.release_name);
  bind_text(upsert, ":genre", row.genre);
  upsert.bind(":date_added", static_cast<int32_t>(os::clock().wall_seconds()));
  bind_text(upsert, ":json", row.json.get());
  upsert.exec();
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
  try {
    std::lock_guard<std::mutex> hold(database.lock());
    upsert_row(database.connection(), table, id, row);
    return true;
  } catch (const std::exception& error) {
    logger.error("Track {} save error: {}", id, error.what());
    return false;
  }
}

}  // namespace crateway
