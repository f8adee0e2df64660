// The playlist routes: see playlist_endpoints.h.
#include "playlist_endpoints.h"

#include "catalogue.h"
#include "paged_answer.h"
#include "playlist_book.h"
#include "router.h"

namespace crateway::devservice {
namespace {

// Registers the GET routes that turn the PlaylistBook's data into JSON. Each handler works on a
// copy taken from the book, so a change made by a test meanwhile cannot shift the entries of an
// answer in progress. The two list routes give answer_paged a count and a function for the i-th
// entry, so only the entries of the requested page are built. Handlers dereference user_id
// unchecked because Router sets it before running an Access::bearer route.
CjsonPtr playlist_json(const Playlist& playlist) {
  CjsonPtr json(cJSON_CreateObject());
  // A failed allocation leaves json null; returned to answer_paged, that ends in its 500 answer.
  if (json) {
    cJSON_AddNumberToObject(json.get(), "id", static_cast<double>(playlist.id));
    cJSON_AddStringToObject(json.get(), "name", playlist.name.c_str());
    // Without a time the member is left out, not sent as an empty text.
    if (!playlist.updated_on.empty()) {
      cJSON_AddStringToObject(json.get(), "updated_on", playlist.updated_on.c_str());
    }
    cJSON_AddNumberToObject(json.get(), "track_count",
                            static_cast<double>(playlist.track_ids.size()));
  }
  return json;
}

// A playlist may hold ids that tests put there and the catalogue does not know; those are
// listed by id alone.
CjsonPtr entry_json(const Catalogue& catalogue, int64_t track_id) {
  if (const CatalogTrack* track = catalogue.track(track_id)) {
    return catalogue.track_json(*track);
  }
  CjsonPtr json(cJSON_CreateObject());
  if (json) {
    cJSON_AddNumberToObject(json.get(), "id", static_cast<double>(track_id));
  }
  return json;
}

}  // namespace

// The handlers keep references to playlists and catalogue, so both must outlive the router's use
// of these routes.
void add_playlist_routes(Router& router, PlaylistBook& playlists, const Catalogue& catalogue) {
  router.add("GET", "/v4/my/playlists/", Access::bearer,
             [&playlists](Exchange& exchange, const std::vector<int64_t>&) {
               const std::vector<Playlist> list = playlists.playlists(*exchange.user_id);
               // The callback may capture list by reference because answer_paged makes all its
               // item calls before it returns.
               answer_paged(exchange, list.size(),
                            [&](size_t i) { return playlist_json(list[i]); });
             });
  router.add("GET", "/v4/my/playlists/{}/", Access::bearer,
             [&playlists](Exchange& exchange, const std::vector<int64_t>& numbers) {
               // numbers[0] exists because the pattern has one "{}" and match_path stores a number
               // for each. The lookup stays within the user's own list, so another user's playlist
               // id answers 404.
               const std::optional<Playlist> playlist =
                   playlists.playlist(*exchange.user_id, numbers[0]);
               if (!playlist) {
                 exchange.answer_detail(404, "Not found.");
                 return;
               }
               exchange.answer_json(200, playlist_json(*playlist).get());
             });
  router.add(
      "GET", "/v4/my/playlists/{}/tracks/", Access::bearer,
      [&playlists, &catalogue](Exchange& exchange, const std::vector<int64_t>& numbers) {
        const std::optional<Playlist> playlist = playlists.playlist(*exchange.user_id, numbers[0]);
        if (!playlist) {
          exchange.answer_detail(404, "Not found.");
          return;
        }
        answer_paged(exchange, playlist->track_ids.size(),
                     [&](size_t i) { return entry_json(catalogue, playlist->track_ids[i]); });
      });
}

}  // namespace crateway::devservice
