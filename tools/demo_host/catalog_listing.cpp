// Listings of the service's answers: see catalog_listing.h.
#include "catalog_listing.h"

#include <cjson/cJSON.h>

#include <memory>

namespace demo {
namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// cJSON's lookup returns null for a missing member and cJSON_IsString is false for null, so a
// missing name and a value of another type both read as "".
std::string text_of(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) ? item->valuestring : "";
}

// Reads valuedouble because cJSON's valueint saturates at the int range; ids stay exact up to
// 2^53. Anything but a number gives 0, which both callers treat as no id.
int64_t number_of(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsNumber(item) ? static_cast<int64_t>(item->valuedouble) : 0;
}

// Null, as after a failed parse, falls through to nullptr, and cJSON_ArrayForEach runs zero times
// over that, so the callers need no error branch.
const cJSON* entries_of(const cJSON* answer) {
  if (cJSON_IsArray(answer)) {
    return answer;
  }
  const cJSON* results = cJSON_GetObjectItemCaseSensitive(answer, "results");
  return cJSON_IsArray(results) ? results : nullptr;
}

}  // namespace

std::vector<ListedTrack> tracks_in(const std::string& body) {
  const JsonPtr answer(cJSON_Parse(body.c_str()), cJSON_Delete);
  std::vector<ListedTrack> tracks;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, entries_of(answer.get())) {
    const cJSON* wrapped = cJSON_GetObjectItemCaseSensitive(entry, "track");
    const cJSON* track = cJSON_IsObject(wrapped) ? wrapped : entry;
    ListedTrack listed;
    listed.id = number_of(track, "id");
    // Skipped entries take no place in the vector, so the numbers shown to the user count only
    // tracks that can be opened.
    if (listed.id <= 0) {
      continue;
    }
    listed.title = text_of(track, "name");
    const std::string mix = text_of(track, "mix_name");
    // Name "Dawn" with mix "Dub" becomes "Dawn (Dub)"; without a mix no empty brackets appear.
    if (!mix.empty()) {
      listed.title += " (" + mix + ")";
    }
    const cJSON* artist = nullptr;
    cJSON_ArrayForEach(artist, cJSON_GetObjectItemCaseSensitive(track, "artists")) {
      listed.artists += (listed.artists.empty() ? "" : ", ") + text_of(artist, "name");
    }
    listed.length_ms = number_of(track, "length_ms");
    tracks.push_back(std::move(listed));
  }
  return tracks;
}

std::vector<ListedPlaylist> playlists_in(const std::string& body) {
  const JsonPtr answer(cJSON_Parse(body.c_str()), cJSON_Delete);
  std::vector<ListedPlaylist> playlists;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, entries_of(answer.get())) {
    const int64_t id = number_of(entry, "id");
    if (id > 0) {
      playlists.push_back({id, text_of(entry, "name"), text_of(entry, "updated_on")});
    }
  }
  return playlists;
}

}  // namespace demo
