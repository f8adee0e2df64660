// The open-track table: one for the whole library, shared by the four slots. It counts the
// references to each reader the host opened, remembers when the track was last heard of, keeps
// a released reader open for a while (a deck may load the track again) and closes readers that
// nobody used for more than ten seconds. Position reports pass through it to the client's queue
// of play positions.
//
// Not locked: the host calls the track entry points from one thread at a time.
#ifndef CRATEWAY_API_OPEN_TRACK_TABLE_H
#define CRATEWAY_API_OPEN_TRACK_TABLE_H

#include <cstdint>

namespace crateway {

// Records a handle that crateway_opentrack returned (null too) with two references: one for
// the host's crateway_closetrack, one that only the idle rule releases.
void open_track_add(void* handle, int64_t track_id, int32_t slot);

// crateway_track_addref: 0, or -2 when no entry has the handle.
int32_t open_track_addref(void* handle);

// crateway_closetrack: one reference less; at zero the slot's client closes the reader.
void open_track_release(int32_t slot, void* handle);

// crateway_reportPosition: refreshes the entry of track_id and queues the position; 0, or -1
// without client or entry.
int32_t open_track_touch(int32_t slot, int64_t track_id, int32_t position);

// Drops every entry of a slot whose client was closed: its readers died with the client's
// track store, and a stale handle must never match a reader made later at the same address.
void open_track_forget_slot(int32_t slot);

// Releases every entry left with one reference whose last open or position report is more
// than ten seconds old. Runs at the start of crateway_opentrack and crateway_close.
void open_track_idle_close_pass();

}  // namespace crateway

#endif  // CRATEWAY_API_OPEN_TRACK_TABLE_H
