// PlaylistBook: see playlist_book.h. Every public method takes mutex_.
#include "playlist_book.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "dev_service.h"

namespace crateway::devservice {
namespace {

// Keeps a list of playlists for each user and fills it with the initial ones the first time that
// user is asked for. The public methods lock mutex_ and then go through list_locked or
// find_locked, which must not lock again because std::mutex is not recursive. Playlists leave as
// copies; the helpers' references and pointers stay inside the locked section. An id is the user
// id times this constant plus a number counted per user, so user 7 starts with 701 to 704.
constexpr int64_t kPlaylistsPerUserId = 100;

struct InitialPlaylist {
  const char* name;
  int track_count;
};
// One playlist longer than a page of 100, and one empty.
constexpr InitialPlaylist kInitialPlaylists[] = {
    {"Warm-up", 12}, {"Peak Time", 150}, {"After Hours", 30}, {"Empty Crate", 0}};

// The ids depend only on the arguments, so every run gives a user the same tracks. User 1,
// playlist 1 starts at offset 37 + 53 = 90 and goes on with 97 and 104, wrapping at span.
std::vector<int64_t> initial_tracks(int64_t user_id, int number, int count) {
  const int64_t span = kLastCatalogTrack - kFirstCatalogTrack + 1;
  std::vector<int64_t> ids;
  for (int j = 0; j < count; ++j) {
    // A step of 7 through 300 tracks visits each one once, so no track repeats.
    ids.push_back(kFirstCatalogTrack + (user_id * 37 + number * 53 + j * 7) % span);
  }
  return ids;
}

// "YYYY-MM-DDTHH:MM:SS" or "YYYY-MM-DD" as UTC seconds.
std::optional<time_t> parse_updated_on(const std::string& text) {
  std::tm fields{};
  int consumed = 0;
  // %n stores how many characters were read and does not count in the result, hence 6 and 3. A
  // plain date stops the first pattern at "T" and is read by the second.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &fields.tm_year, &fields.tm_mon,
                  &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec,
                  &consumed) == 6 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &consumed) == 3) {
    // Refuses leftover text: "2026-11-01T12:00" fits only the date pattern, which reads 10 of its
    // 16 characters.
    if (static_cast<size_t>(consumed) != text.size()) {
      return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so 2026-11 becomes 126 and 10. timegm
    // reads the fields as UTC, where mktime would apply the local time zone.
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    return timegm(&fields);
  }
  return std::nullopt;
}

std::string format_updated_on(time_t time) {
  std::tm fields{};
  gmtime_r(&time, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
  return text;
}

}  // namespace

std::vector<Playlist>& PlaylistBook::list_locked(int64_t user_id) {
  // made is true only when the user had no entry, so a list emptied by remove is not filled again.
  auto [it, made] = lists_.try_emplace(user_id);
  if (made) {
    int number = 1;
    for (const InitialPlaylist& initial : kInitialPlaylists) {
      it->second.push_back({user_id * kPlaylistsPerUserId + number, initial.name, kInitialUpdatedOn,
                            initial_tracks(user_id, number, initial.track_count)});
      ++number;
    }
    // number is 5 after the four initial playlists, so the first one added for user 7 gets id 705.
    next_number_[user_id] = number;
  }
  return it->second;
}

// The pointer goes into the user's vector: use it only under the lock and before the list grows or
// shrinks.
Playlist* PlaylistBook::find_locked(int64_t user_id, int64_t playlist_id) {
  std::vector<Playlist>& list = list_locked(user_id);
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const Playlist& p) { return p.id == playlist_id; });
  return it == list.end() ? nullptr : &*it;
}

std::vector<Playlist> PlaylistBook::playlists(int64_t user_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return list_locked(user_id);
}

std::optional<Playlist> PlaylistBook::playlist(int64_t user_id, int64_t playlist_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Playlist* found = find_locked(user_id, playlist_id);
  return found ? std::optional<Playlist>(*found) : std::nullopt;
}

bool PlaylistBook::touch(int64_t user_id, int64_t playlist_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Playlist* found = find_locked(user_id, playlist_id);
  if (found == nullptr) {
    return false;
  }
  const std::optional<time_t> time =
      parse_updated_on(found->updated_on.empty() ? kInitialUpdatedOn : found->updated_on);
  if (!time) {
    return false;
  }
  // The result has the long form whatever the old text had: "2026-11-02" becomes
  // "2026-11-02T00:01:00".
  found->updated_on = format_updated_on(*time + 60);
  return true;
}

bool PlaylistBook::remove(int64_t user_id, int64_t playlist_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Playlist>& list = list_locked(user_id);
  const auto it = std::remove_if(list.begin(), list.end(),
                                 [&](const Playlist& p) { return p.id == playlist_id; });
  // Has to be worked out before erase, which invalidates it.
  const bool removed = it != list.end();
  list.erase(it, list.end());
  return removed;
}

int64_t PlaylistBook::add(int64_t user_id, const std::string& name, const std::string& updated_on) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Playlist>& list = list_locked(user_id);
  // list_locked above must run first, since it sets the counter; otherwise operator[] would start
  // it at 0. The counter only goes up, so the id of a removed playlist is not given out again.
  const int64_t id = user_id * kPlaylistsPerUserId + next_number_[user_id]++;
  list.push_back({id, name, updated_on, {}});
  return id;
}

bool PlaylistBook::set_tracks(int64_t user_id, int64_t playlist_id,
                              const std::vector<int64_t>& track_ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  Playlist* found = find_locked(user_id, playlist_id);
  if (found == nullptr) {
    return false;
  }
  // Replaces the whole list without checking the ids against the catalogue, and leaves updated_on
  // as it was.
  found->track_ids = track_ids;
  return true;
}

}  // namespace crateway::devservice
