// The client of one slot: the login state and the large record behind it, with the lock that
// serialises entry points, answer handlers, the worker thread and the play-event threads.
//
// Lock: ClientState::lock (recursive) guards every field except the position queue, the
// position counter and heartbeat_active, which are shared lock-free with host threads and the
// analytics thread. The client lock is the outermost lock of the library; it is released before
// the library is started, stopped or asked to open a track, because those wait for threads that
// take it.
//
// Lifetime: crateway_init creates both objects; crateway_close runs shutdown() and frees the
// Client; the worker thread frees the ClientState once every request has been answered.
#ifndef CRATEWAY_CLIENT_CLIENT_H
#define CRATEWAY_CLIENT_CLIENT_H

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "api/vocabulary/host_targets.h"
#include "client/pending_request.h"
#include "events/track_play_event.h"
#include "json/json.h"
#include "os/running_lock.h"

namespace crateway {

class INetworking;
class Library;
class Settings;
struct ClientState;

enum LoginState : int32_t {
  kLoggedOut = 0,
  kLoginInProgress = 1,  // a login, account fetch or token refresh is running
  kLoggedIn = 2,
};

struct Client {
  int32_t login_state = kLoggedOut;  // guarded by state->lock
  ClientState* state = nullptr;      // freed by the worker thread, not by the Client
};

// One queued play position. Free while position is -1; a writer stores the handle, then (with
// the fence of the sequentially consistent store) the position.
struct PositionRecord {
  std::atomic<ReaderHandle> handle{ReaderHandle::none};
  std::atomic<int32_t> position{-1};
};

// What the client needs from the table of the host's open tracks, which lives with the entry
// points: its worker closes the client's idle readers every tick, and a track store that goes
// away (logout, another user) takes the client's entries with it. Either may be empty for a
// client built without entry points.
struct OpenTrackHooks {
  std::function<void(ClientState&)> close_idle;
  std::function<void(const ClientState&)> forget;
};

// How the client reaches the host: the dispatchers of the three callbacks and the table of open
// tracks, all given by the entry points at creation. A dispatcher may be null for a client built
// without entry points; its reports then reach nobody.
struct HostLink {
  StatusDispatcher status = nullptr;
  ResultFunction result = nullptr;
  TrackDispatcher track = nullptr;
  OpenTrackHooks open_tracks;
};

// The worker's jobs for the layers above the client, given at creation as the host link is: the
// catalogue's playlist upkeep every tick and its list refresh once a minute. The worker calls
// them while the user is logged in, with the client lock held. Either may be empty.
struct WorkerJobs {
  std::function<void(ClientState&)> every_tick;
  std::function<void(ClientState&)> every_minute;
};

inline constexpr size_t kPositionQueueSize = 32768;

struct ClientState {
  ClientState();
  ~ClientState();
  ClientState(const ClientState&) = delete;
  ClientState& operator=(const ClientState&) = delete;

  std::array<PositionRecord, kPositionQueueSize> positions;  // lock-free

  // The client lock, with the mark of the shutdown: set once by shutdown under the lock, and
  // read without it by host threads queueing play positions.
  os::RunningLock lock;

  // Guards the library's existence and its user: start, stop and destruction take it
  // exclusively, track and locker operations shared. It is taken only with the client lock
  // released, so that a login finishing on a request thread cannot race crateway_close.
  std::shared_mutex library_gate;

  // Everything below is guarded by lock.
  std::list<std::unique_ptr<TrackPlayEvent>> play_records;  // guarded by lock, in order of opening
  std::unique_ptr<INetworking> request_layer;
  JsonPtr profile;  // the current user's account, or null
  std::string redirect_uri;
  std::string client_id;
  std::string reserved_text;  // kept for the host; read nowhere
  std::vector<uint8_t> key_block;
  std::optional<std::string> refresh_token;
  std::optional<std::string> pkce_verifier;  // kept until a code exchange succeeds or logout
  std::string data_folder;
  std::optional<std::string> user_folder;
  std::optional<std::string> events_folder;
  std::optional<std::string> playlists_folder;
  std::optional<std::string> tracks_folder;
  std::string device_id;
  std::string api_base_url;
  bool worker_guard = false;  // set at the end of start-up, cleared at the end of shutdown
  HostLink host;              // constant after construction
  WorkerJobs worker_jobs;     // constant after construction
  int64_t user_id = 0;
  std::atomic<uint32_t> position_counter{0};        // lock-free
  int32_t in_flight = 0;                            // requests sent and not yet answered
  std::unique_ptr<PendingRequest> pending_request;  // answered 401, waiting for a refresh
  // Counts the logins started (a code or refresh grant) and the logouts: the answers of an
  // earlier login find a newer number here and change nothing.
  uint64_t login_attempt = 0;
  int32_t key_block_length = 0;
  int32_t playlist_upkeep_time = 0;
  std::atomic<bool> heartbeat_active{false};  // lock-free: analytics thread writes, worker reads
  Client* client = nullptr;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<Library> library;
};

// What crateway_init passes to a new client.
struct ClientArguments {
  int32_t environment = 0;
  std::string client_id;
  std::string reserved_text;
  std::vector<uint8_t> key_block;
  std::string redirect_uri;
  std::string data_folder;
};

// Builds a client and starts its worker thread. Throws when the client cannot be built; nothing
// is left behind then.
std::unique_ptr<Client> create_client(const ClientArguments& arguments, HostLink host,
                                      WorkerJobs worker_jobs);

// Marks the client shutting down, destroys its library and cancels every request still in
// flight. The caller frees the Client afterwards; the worker thread frees the ClientState within
// about a second.
void shutdown_client(Client& client);

// A hold of the client lock. Functions that end their caller's hold take it by value and say so
// in their name (..._and_unlock).
using ClientLock = os::RunningHold;

// The client lock, or nothing once the client is shutting down.
inline std::optional<ClientLock> lock_if_running(ClientState& state) {
  return os::lock_if_running(state.lock);
}

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_CLIENT_H
