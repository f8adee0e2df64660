// The slot table and the dispatchers (see slot_table.h): atomics read by request threads while a
// host thread initialises or closes another slot, and each slot's lease on the shared parts, which
// only the host's init and close of that slot touch.
#include "api/slot_table.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace crateway {
namespace {

struct Slot {
  std::atomic<Client*> client{nullptr};
  std::atomic<crateway_status_callback> status_cb{nullptr};
  std::atomic<crateway_result_callback> result_cb{nullptr};
  std::atomic<crateway_track_callback> track_cb{nullptr};
  std::optional<SharedPartsLease> shared;  // only the slot's init and close touch it
};

Slot slots[kSlotCount];

}  // namespace

Client* slot_client(int32_t slot) {
  return slots[slot].client.load();
}

void set_slot_client(int32_t slot, Client* client, SharedPartsLease shared) {
  slots[slot].shared.emplace(std::move(shared));
  slots[slot].client.store(client);
}

void clear_slot_client(int32_t slot) {
  slots[slot].client.store(nullptr);
  slots[slot].shared.reset();
}

void set_slot_callbacks(int32_t slot, crateway_status_callback status_cb,
                        crateway_result_callback result_cb, crateway_track_callback track_cb) {
  slots[slot].status_cb.store(status_cb);
  slots[slot].result_cb.store(result_cb);
  slots[slot].track_cb.store(track_cb);
}

void dispatch_status(Client* client, int32_t code, const char* text) {
  if (client == nullptr) {
    return;  // a record without client reaches nobody, not every empty slot
  }
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    if (slots[slot].client.load() == client) {
      if (auto callback = slots[slot].status_cb.load()) {
        callback(slot, code, text);
      }
    }
  }
}

void dispatch_result(Client* client, void* user_value, void* request, int32_t code,
                     const char* text, const JsonValue* /*results*/, const char* next,
                     const char* previous, int32_t count, int32_t per_page, int32_t page,
                     int32_t pages) {
  if (client == nullptr) {
    return;  // a record without client reaches nobody, not every empty slot
  }
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    if (slots[slot].client.load() == client) {
      if (auto callback = slots[slot].result_cb.load()) {
        callback(slot, user_value, static_cast<crateway_request*>(request), code, text, next,
                 previous, count, per_page, page, pages);
      }
    }
  }
}

crateway_reader* reader_pointer(ReaderHandle handle) {
  return reinterpret_cast<crateway_reader*>(static_cast<uintptr_t>(handle));
}

ReaderHandle reader_handle(const crateway_reader* reader) {
  return static_cast<ReaderHandle>(reinterpret_cast<uintptr_t>(reader));
}

void dispatch_track(Client* client, void* user_data, int64_t track_id, int32_t code, int32_t total,
                    int32_t available, ReaderHandle reader) {
  if (client == nullptr) {
    return;  // a record without client reaches nobody, not every empty slot
  }
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    if (slots[slot].client.load() == client) {
      if (auto callback = slots[slot].track_cb.load()) {
        callback(slot, user_data, track_id, code, total, available, reader_pointer(reader));
      }
    }
  }
}

}  // namespace crateway
