// The client's side of the track entry points: opening and closing readers, reading, the
// offline locker and its list. Each checks the login state under the client lock and then
// calls the library with the client lock released, holding the library gate shared so that a
// logout or close cannot take the library away underneath.
#ifndef CRATEWAY_CLIENT_TRACK_ACCESS_H
#define CRATEWAY_CLIENT_TRACK_ACCESS_H

#include <cstdint>

#include "vocabulary/host_targets.h"

namespace crateway {

struct Client;
struct ClientState;

// A reader for track_id, or none (refusals are reported through the track callback).
ReaderHandle open_track(Client& client, int64_t track_id, void* user_data);

// Closes a reader whose last reference the host released.
void close_track(ClientState& state, ReaderHandle reader);

// Reads through a reader the library knows; -1 for a handle that is not a live reader.
int32_t read_track(ClientState& state, ReaderHandle reader, uint8_t* buffer, int32_t position,
                   int32_t length, uint8_t* end_flag);

// crateway_reportPosition of a reader the host holds: the track store hears where its deck
// plays, so that the link goes to the decks that play first. Nothing for a negative position.
void report_track_position(ClientState& state, ReaderHandle reader, int32_t position_ms);

// Once a second, from the worker: the track store looks at where every deck stands, so that a
// deck that stopped playing holds nothing back.
void review_track_plays(ClientState& state);

// crateway_offline's actions: 0 removes from the locker, 1 adds to it. An addition that cannot
// be made for want of a logged-in user is reported on the track callback as a refused open is;
// a removal reports nothing.
void add_to_locker(Client& client, int64_t track_id, void* user_data);
void remove_from_locker(Client& client, int64_t track_id);

// crateway_get_playlist kind 2: the tracks kept in the locker.
void list_locker(Client& client, void* user_data);

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_TRACK_ACCESS_H
