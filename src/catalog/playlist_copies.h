// The files of the playlists folder: "playlists.txt" holds the last list, "<id>.txt" the last
// tracks of a playlist, and an empty "<id>.txt" is a placeholder waiting to be fetched.
// Reconciliation compares a new list with the stored one and decides which copies are stale.
// REQUIRES: the client lock is held by the caller (the folder belongs to the current user).
#ifndef CRATEWAY_CATALOG_PLAYLIST_COPIES_H
#define CRATEWAY_CATALOG_PLAYLIST_COPIES_H

#include <cstdint>
#include <optional>
#include <string>

namespace crateway {

struct JsonValue;

inline constexpr const char* kPlaylistListFile = "playlists.txt";

// The list and a playlist's tracks are asked for as one page of this many entries.
inline constexpr int kPlaylistPageSize = 100;

std::string playlist_file_name(int64_t playlist_id);

// Brings the copies in line with a new list answer ("results" array): stores it, deletes the
// copies of removed or changed playlists and creates placeholders for those to fetch. Only the
// first page of the list counts, so that an answer longer than asked for can neither fill the
// folder with placeholders nor keep the upkeep fetching without end. Whether it made any
// placeholder: a list that changed nothing leaves the upkeep nothing new to fetch.
bool reconcile_playlist_list(const std::string& folder, const JsonValue* results);

// The id of the first placeholder file in listing order, if any.
std::optional<int64_t> first_placeholder(const std::string& folder);

}  // namespace crateway

#endif  // CRATEWAY_CATALOG_PLAYLIST_COPIES_H
