// The open-track table (see open_track_table.h): one table for the process under its own mutex,
// held only to read and change entries; readers are closed after it is released.
#include "api/open_track_table.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "api/slot_table.h"
#include "client/client.h"
#include "client/track_access.h"
#include "os/clock.h"

namespace crateway {
namespace {

constexpr uint64_t kIdleCloseMs = 10000;

struct OpenTrack {
  ReaderHandle handle;
  int64_t track_id;
  int32_t references;
  uint64_t last_tick;
  int32_t slot;
  // The client that opened it. Its worker closes its idle readers, and a client's state lives
  // until that worker ends, so no later client can share the address while the worker looks.
  const ClientState* owner;
};

// A reader whose last reference is gone, closed once the table lock is released.
struct Closing {
  ClientState* state;
  ReaderHandle handle;
};

struct Table {
  std::mutex mutex;
  std::vector<OpenTrack> entries;  // guarded by mutex, in order of opening
};

Table& table() {
  static auto* shared = new Table();  // lives as long as the library
  return *shared;
}

using Entries = std::vector<OpenTrack>;

Entries::iterator find_entry(Entries& entries, int32_t slot, ReaderHandle handle) {
  return std::find_if(entries.begin(), entries.end(), [slot, handle](const OpenTrack& entry) {
    return entry.slot == slot && entry.handle == handle;
  });
}

bool is_idle(const OpenTrack& entry, uint64_t now) {
  return entry.references == 1 && now - entry.last_tick > kIdleCloseMs;
}

// A refused open was recorded with no handle: there is no reader to close for it.
void close_all(const std::vector<Closing>& closing) {
  for (const Closing& reader : closing) {
    if (reader.handle != ReaderHandle::none) {
      close_track(*reader.state, reader.handle);
    }
  }
}

// Takes out of the table every idle entry for which owner_of names a client, and closes them.
template <typename OwnerOf>
void close_idle_entries(OwnerOf&& owner_of) {
  std::vector<Closing> closing;
  {
    Table& shared = table();
    const std::lock_guard<std::mutex> hold(shared.mutex);
    const uint64_t now = os::clock().monotonic_ms();
    for (auto entry = shared.entries.begin(); entry != shared.entries.end();) {
      ClientState* state = is_idle(*entry, now) ? owner_of(*entry) : nullptr;
      if (state == nullptr) {
        ++entry;
        continue;
      }
      closing.push_back({state, entry->handle});
      entry = shared.entries.erase(entry);
    }
  }
  close_all(closing);
}

}  // namespace

void open_track_add(ReaderHandle handle, int64_t track_id, int32_t slot) {
  Client* client = slot_client(slot);
  Table& shared = table();
  const std::lock_guard<std::mutex> hold(shared.mutex);
  Entries& entries = shared.entries;
  if (entries.size() == entries.capacity()) {
    entries.reserve(std::max(entries.capacity() + entries.capacity() / 2, entries.size() + 1));
  }
  entries.push_back(OpenTrack{handle, track_id, 2, os::clock().monotonic_ms(), slot,
                              client != nullptr ? client->state : nullptr});
}

int32_t open_track_addref(int32_t slot, ReaderHandle handle) {
  Table& shared = table();
  const std::lock_guard<std::mutex> hold(shared.mutex);
  const auto entry = find_entry(shared.entries, slot, handle);
  if (entry == shared.entries.end()) {
    return -2;
  }
  ++entry->references;
  return 0;
}

void open_track_release(int32_t slot, ReaderHandle handle) {
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return;
  }
  {
    Table& shared = table();
    const std::lock_guard<std::mutex> hold(shared.mutex);
    const auto entry = find_entry(shared.entries, slot, handle);
    if (entry == shared.entries.end()) {
      return;
    }
    if (--entry->references > 0) {
      if (entry->references == 1) {
        client->state->play.worker_wake.raise();  // its idle close is due in ten seconds
      }
      return;
    }
    shared.entries.erase(entry);
  }
  close_all({{client->state, handle}});
}

int32_t open_track_touch(int32_t slot, int64_t track_id, int32_t position) {
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return -1;
  }
  ReaderHandle reported = ReaderHandle::none;
  {
    Table& shared = table();
    const std::lock_guard<std::mutex> hold(shared.mutex);
    // Only this slot's entries: two slots may play the same track, and a report queued with the
    // other slot's reader would reach no play record.
    for (OpenTrack& entry : shared.entries) {
      if (entry.track_id == track_id && entry.slot == slot) {
        entry.last_tick = os::clock().monotonic_ms();
        ClientState& state = *client->state;
        if (!state.lock.shutting_down.load()) {
          state.play.positions.queue(entry.handle, position);
        }
        reported = entry.handle;
        break;
      }
    }
  }
  if (reported == ReaderHandle::none) {
    return -1;
  }
  // After the table's lock: the store is not called with it held. The host calls the track
  // entry points of a slot from one thread, so the reader stays open meanwhile.
  report_track_position(*client->state, reported, position);
  return 0;
}

void open_track_forget_client(const ClientState& state) {
  Table& shared = table();
  const std::lock_guard<std::mutex> hold(shared.mutex);
  Entries& entries = shared.entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&state](const OpenTrack& entry) { return entry.owner == &state; }),
                entries.end());
}

void open_track_idle_close_pass() {
  // On a host thread, which also inits and closes the slots, so a client found here stays until
  // its readers are closed.
  close_idle_entries([](const OpenTrack& entry) -> ClientState* {
    Client* client = slot_client(entry.slot);
    return client != nullptr && client->state == entry.owner ? client->state : nullptr;
  });
}

void open_track_idle_close(ClientState& state) {
  close_idle_entries(
      [&state](const OpenTrack& entry) { return entry.owner == &state ? &state : nullptr; });
}

std::optional<uint64_t> open_track_next_idle_close(const ClientState& state) {
  Table& shared = table();
  const std::lock_guard<std::mutex> hold(shared.mutex);
  std::optional<uint64_t> first;
  for (const OpenTrack& entry : shared.entries) {
    if (entry.owner == &state && entry.references == 1) {
      const uint64_t due = entry.last_tick + kIdleCloseMs + 1;  // is_idle's first true moment
      first = first ? std::min(*first, due) : due;
    }
  }
  return first;
}

}  // namespace crateway
