// The client's side of the track entry points (see track_access.h), on host threads: the login
// state is checked under the client lock, the library is called with the library gate held
// shared and the client lock released.
#include "client/track_access.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "client/client.h"
#include "library/library.h"
#include "store/asset_store.h"
#include "vocabulary/load_status.h"

namespace crateway {
namespace {

// Carries the host's track calls to the library or its asset store. Opening a track and adding to
// the locker first check the login state under the client lock, leave that block, and only then
// take the library gate; the other calls go to the gate without a login check. No function here
// holds the lock and the gate together. The library pointer is tested only once the gate is held,
// since it may be null by then.
ReaderNotification notification_for(ClientState& state, void* user_data, int64_t track_id) {
  ReaderNotification notification;
  notification.context = state.client;
  notification.dispatcher = state.host.track;
  notification.user_data = user_data;
  notification.track_id = track_id;
  return notification;
}

// A track request refused before any reader exists: login required while logged out, login
// pending while a login or token refresh runs.
void notify_refused(const ReaderNotification& notification, int32_t login_state) {
  // Every state other than logged out is reported as pending, so callers must rule out kLoggedIn
  // first.
  notification.notify(
      login_state == kLoggedOut ? load::status::login_required : load::status::login_pending, -1,
      -1, ReaderHandle::none);
}

}  // namespace

ReaderHandle open_track(Client& client, int64_t track_id, void* user_data) {
  ClientState& state = *client.state;
  const ReaderNotification notification = notification_for(state, user_data, track_id);
  {
    // The inner block ends the client lock before the gate is taken. An empty result means the
    // client is shutting down, and the call then returns without notifying the host.
    const std::optional<ClientLock> lock = lock_if_running(state);
    if (!lock) {
      return ReaderHandle::none;
    }
    if (client.login_state != kLoggedIn) {
      notify_refused(notification, client.login_state);
      return ReaderHandle::none;
    }
  }
  // The login can end between the check above and this line, so the earlier result does not prove
  // that the library still exists.
  std::shared_lock<std::shared_mutex> gate(state.library_gate);
  return state.library ? state.library->open(track_id, notification) : ReaderHandle::none;
}

void close_track(ClientState& state, ReaderHandle reader) {
  std::shared_lock<std::shared_mutex> gate(state.library_gate);
  if (state.library) {
    state.library->close(reader);
  }
}

int32_t read_track(ClientState& state, ReaderHandle reader, uint8_t* buffer, int32_t position,
                   int32_t length, uint8_t* end_flag) {
  std::shared_lock<std::shared_mutex> gate(state.library_gate);
  return state.library ? state.library->read(reader, buffer, position, length, end_flag) : -1;
}

void report_track_position(ClientState& state, ReaderHandle reader, int32_t position_ms) {
  // Position 0 is valid and passes on; negative ones return before the gate is touched.
  if (position_ms < 0) {
    return;
  }
  std::shared_lock<std::shared_mutex> gate(state.library_gate);
  // The store can be missing even when the library exists. Its pointer is used only while the gate
  // is held.
  if (AssetStore* store = state.library ? state.library->store() : nullptr) {
    store->report_position(reader, position_ms);
  }
}

// Takes the gate itself, so the calling thread must not already hold it: a std::shared_mutex may
// not be locked twice by one thread.
void review_track_plays(ClientState& state) {
  std::shared_lock<std::shared_mutex> gate(state.library_gate);
  if (AssetStore* store = state.library ? state.library->store() : nullptr) {
    store->review_plays();
  }
}

void add_to_locker(Client& client, int64_t track_id, void* user_data) {
  ClientState& state = *client.state;
  const ReaderNotification notification = notification_for(state, user_data, track_id);
  {
    const std::optional<ClientLock> lock = lock_if_running(state);
    if (!lock) {
      return;
    }
    // Refused as an open is: the host waits for the outcome on the track callback.
    if (client.login_state != kLoggedIn) {
      notify_refused(notification, client.login_state);
      return;
    }
  }
  std::shared_lock<std::shared_mutex> gate(state.library_gate);
  if (AssetStore* store = state.library ? state.library->store() : nullptr) {
    store->add_to_locker(track_id, notification);
  } else {
    // Reached when the library or its store is absent despite the login check; the host still gets
    // an outcome.
    notification.notify(load::status::login_required, -1, -1, ReaderHandle::none);
  }
}

void remove_from_locker(Client& client, int64_t track_id) {
  ClientState& state = *client.state;
  // Reads the atomic flag without the client lock. Shutdown may begin right after, which is why
  // the library is still tested under the gate.
  if (state.lock.shutting_down.load()) {
    return;
  }
  std::shared_lock<std::shared_mutex> gate(state.library_gate);
  if (AssetStore* store = state.library ? state.library->store() : nullptr) {
    store->remove_from_locker(track_id);
  }
}

void list_locker(Client& client, void* user_data) {
  ClientState& state = *client.state;
  // The list is answered through the result callback, not the track callback, so a ResultTarget is
  // filled instead of a ReaderNotification.
  ResultTarget target;
  target.function = state.host.result;
  target.client = &client;
  target.user_value = user_data;
  std::shared_lock<std::shared_mutex> gate(state.library_gate);
  if (state.library) {
    state.library->offline_list(target);
  }
}

}  // namespace crateway
