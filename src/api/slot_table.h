// The four client slots and their host callbacks, process-wide, and the dispatchers through
// which clients reach the host. The entries are atomics so that request threads may read them
// while a host thread initialises or closes another slot; the host still must not init or close
// a slot while other calls for that slot run.
#ifndef CRATEWAY_API_SLOT_TABLE_H
#define CRATEWAY_API_SLOT_TABLE_H

#include <cstdint>

#include "crateway/crateway.h"
#include "vocabulary/host_targets.h"

namespace crateway {

inline constexpr int32_t kSlotCount = 4;

inline bool valid_slot(int32_t slot) {
  return slot >= 0 && slot < kSlotCount;
}

// REQUIRES: valid_slot(slot).
Client* slot_client(int32_t slot);
void set_slot_client(int32_t slot, Client* client);
void set_slot_callbacks(int32_t slot, crateway_status_callback status_cb,
                        crateway_result_callback result_cb, crateway_track_callback track_cb);

// The dispatchers: each calls the registered callback of every slot whose client is `client`,
// in slot order, with the slot number first. The result dispatcher drops the parsed answer.
void dispatch_status(Client* client, int32_t code, const char* text);
void dispatch_result(Client* client, void* user_value, void* request, int32_t code,
                     const char* text, const JsonValue* results, const char* next,
                     const char* previous, int32_t count, int32_t per_page, int32_t page,
                     int32_t pages);
void dispatch_track(Client* client, void* user_data, int64_t track_id, int32_t code, int32_t total,
                    int32_t available, ReaderHandle reader);

// The host sees a reader handle as an opaque pointer; its value is the handle's number.
crateway_reader* reader_pointer(ReaderHandle handle);
ReaderHandle reader_handle(const crateway_reader* reader);

}  // namespace crateway

#endif  // CRATEWAY_API_SLOT_TABLE_H
