// PlaylistBook: every user's playlists. A user's list is made on first use (the same four
// playlists for everybody, with ids user * 100 + 1..4) and then changed only by the test
// controls. Read by the playlist endpoints on answer threads and changed by tests from theirs;
// guarded by mutex_.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_PLAYLIST_BOOK_H
#define CRATEWAY_TOOLS_DEVSERVICE_PLAYLIST_BOOK_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace crateway::devservice {

struct Playlist {
  int64_t id = 0;
  std::string name;
  std::string updated_on;  // as answered; "" for a playlist without "updated_on"
  std::vector<int64_t> track_ids;
};

class PlaylistBook {
 public:
  // The "updated_on" of the playlists every user starts with.
  static constexpr const char* kInitialUpdatedOn = "2026-11-01T12:00:00";

  std::vector<Playlist> playlists(int64_t user_id);
  std::optional<Playlist> playlist(int64_t user_id, int64_t playlist_id);

  // One minute later than the current "updated_on" (a playlist without one gets the initial
  // time plus a minute); false when there is no such playlist or its text is not a date.
  bool touch(int64_t user_id, int64_t playlist_id);
  bool remove(int64_t user_id, int64_t playlist_id);
  int64_t add(int64_t user_id, const std::string& name, const std::string& updated_on);
  bool set_tracks(int64_t user_id, int64_t playlist_id, const std::vector<int64_t>& track_ids);

 private:
  // REQUIRES: mutex_ is held.
  std::vector<Playlist>& list_locked(int64_t user_id);
  Playlist* find_locked(int64_t user_id, int64_t playlist_id);

  std::mutex mutex_;
  std::map<int64_t, std::vector<Playlist>> lists_;  // by user id; guarded by mutex_
  std::map<int64_t, int64_t> next_number_;          // by user id; guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_PLAYLIST_BOOK_H
