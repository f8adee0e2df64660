#include "api/open_track_table.h"

#include <algorithm>
#include <vector>

#include "api/slot_table.h"
#include "client/client.h"
#include "client/position_queue.h"
#include "client/track_access.h"
#include "os/clock.h"

namespace crateway {
namespace {

constexpr uint64_t kIdleCloseMs = 10000;

struct OpenTrack {
  void* handle;
  int64_t track_id;
  int32_t references;
  uint64_t last_tick;
  int32_t slot;
};

std::vector<OpenTrack>& table() {
  static auto* entries = new std::vector<OpenTrack>();  // lives as long as the library
  return *entries;
}

// Releases one reference of the entry at index through slot's client; returns whether the
// entry was removed.
bool release_at(size_t index, int32_t slot) {
  std::vector<OpenTrack>& entries = table();
  OpenTrack& entry = entries[index];
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return false;
  }
  if (--entry.references > 0) {
    return false;
  }
  void* handle = entry.handle;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
  close_track(*client->state, handle);
  return true;
}

}  // namespace

void open_track_add(void* handle, int64_t track_id, int32_t slot) {
  std::vector<OpenTrack>& entries = table();
  if (entries.size() == entries.capacity()) {
    entries.reserve(std::max(entries.capacity() + entries.capacity() / 2, entries.size() + 1));
  }
  entries.push_back(OpenTrack{handle, track_id, 2, os::clock().monotonic_ms(), slot});
}

int32_t open_track_addref(void* handle) {
  for (OpenTrack& entry : table()) {
    if (entry.handle == handle) {
      ++entry.references;
      return 0;
    }
  }
  return -2;
}

void open_track_release(int32_t slot, void* handle) {
  std::vector<OpenTrack>& entries = table();
  for (size_t index = 0; index < entries.size(); ++index) {
    if (entries[index].handle == handle) {
      release_at(index, slot);
      return;
    }
  }
}

int32_t open_track_touch(int32_t slot, int64_t track_id, int32_t position) {
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return -1;
  }
  // Only this slot's entries: two slots may play the same track, and a report queued with the
  // other slot's reader would reach no play record.
  for (OpenTrack& entry : table()) {
    if (entry.track_id == track_id && entry.slot == slot) {
      entry.last_tick = os::clock().monotonic_ms();
      queue_position(*client->state, entry.handle, position);
      return 0;
    }
  }
  return -1;
}

void open_track_forget_slot(int32_t slot) {
  std::vector<OpenTrack>& entries = table();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [slot](const OpenTrack& entry) { return entry.slot == slot; }),
                entries.end());
}

void open_track_idle_close_pass() {
  std::vector<OpenTrack>& entries = table();
  const uint64_t now = os::clock().monotonic_ms();
  size_t index = 0;
  while (index < entries.size()) {
    const OpenTrack& entry = entries[index];
    const bool idle = entry.references == 1 && now - entry.last_tick > kIdleCloseMs;
    if (idle && release_at(index, entry.slot)) {
      continue;  // the next entry moved into this place
    }
    ++index;
  }
}

}  // namespace crateway
