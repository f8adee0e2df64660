// The user's playlists and their local copies: the host asks for the list or one playlist's
// tracks, answers are kept as JSON files in the user's "pl" folder and served from there when
// the service cannot be reached or nobody is logged in, and the worker keeps the copies current
// in the background.
//
// All functions run under the client lock (they take it; it is recursive). Result functions
// receive their texts only for the duration of the call.
#ifndef CRATEWAY_CATALOG_PLAYLISTS_H
#define CRATEWAY_CATALOG_PLAYLISTS_H

#include <cstdint>
#include <limits>

#include "net/api_response.h"
#include "vocabulary/host_targets.h"

namespace crateway {

struct ClientState;

// The id that stands for the list of playlists.
inline constexpr int64_t kPlaylistListId = std::numeric_limits<int64_t>::max();

// Requests the list (kPlaylistListId) or one playlist's tracks for result_function.
void get_playlist(ClientState& state, ResultFunction result_function, void* user_value,
                  int64_t playlist_id);

// The worker's turn every second while logged in: fetches one placeholder at a time. False once
// the folder holds no placeholder: the folder is then not listed again, nor the upkeep asked
// every second, until a new list answer is stored.
bool playlist_upkeep(ClientState& state);

// Sends the worker's once-a-minute list request. REQUIRES: the client lock is held.
void send_playlist_list_refresh(ClientState& state);

}  // namespace crateway

#endif  // CRATEWAY_CATALOG_PLAYLISTS_H
