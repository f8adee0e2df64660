// The open-track table: one for the whole library, shared by the four slots. It counts the
// references to each reader the host opened, remembers when the track was last heard of, keeps
// a released reader open for a while (a deck may load the track again) and closes readers that
// nobody used for more than ten seconds. Position reports pass through it to the client's queue
// of play positions.
//
// Host threads call it from the track entry points, and each client's worker thread runs the
// idle rule for its own readers once a second, so the table has a lock of its own. That lock is
// held only to read and change entries: readers are closed after it is released, because a
// close calls into the library and may reach the host's track callback.
#ifndef CRATEWAY_API_OPEN_TRACK_TABLE_H
#define CRATEWAY_API_OPEN_TRACK_TABLE_H

#include <cstdint>
#include <optional>

#include "vocabulary/host_targets.h"

namespace crateway {

struct ClientState;

// Records a handle that crateway_opentrack returned for slot (none too) with two references:
// one for the host's crateway_closetrack, one that only the idle rule releases.
void open_track_add(ReaderHandle handle, int64_t track_id, int32_t slot);

// crateway_track_addref: 0, or -2 when no entry of slot has the handle.
int32_t open_track_addref(int32_t slot, ReaderHandle handle);

// crateway_closetrack: one reference less for slot's entry of handle; at zero the slot's client
// closes the reader. Nothing for a handle that slot does not hold.
void open_track_release(int32_t slot, ReaderHandle handle);

// crateway_reportPosition: refreshes the entry of track_id and queues the position; 0, or -1
// without client or entry.
int32_t open_track_touch(int32_t slot, int64_t track_id, int32_t position);

// Drops every entry opened through a client: at close, and whenever its track store goes away
// (logout, another user), since the store's readers go with it.
void open_track_forget_client(const ClientState& state);

// Releases every entry left with one reference whose last open or position report is more
// than ten seconds old. Runs at the start of crateway_opentrack and crateway_close.
void open_track_idle_close_pass();

// The same rule for the entries opened through one client, run by that client's worker thread:
// a deck that released its last track and then idles still gets the reader closed and its play
// event written. The worker calls it without the client lock.
void open_track_idle_close(ClientState& state);

// When the idle rule first finds one of the client's entries due (a monotonic time of the
// process clock), or nothing while none has only the idle rule's reference left. The worker
// sleeps until then; a release that leaves that one reference wakes it.
std::optional<uint64_t> open_track_next_idle_close(const ClientState& state);

}  // namespace crateway

#endif  // CRATEWAY_API_OPEN_TRACK_TABLE_H
