// The client of one slot: the login state and the large record behind it, in named parts, with
// the lock that serialises entry points, answer handlers, the worker thread and the play-event
// threads. Each subsystem receives the part it needs: the credential files the identity and the
// user, the library the lock and the play reporting, the analytics thread only the latter.
//
// Lock: the client lock (ClientState::lock, recursive) guards the parts so marked below; the
// constant parts are read without it, and the position ring and the heartbeat flag are shared
// lock-free with host threads and the analytics thread. The client lock is the outermost lock
// of the library; it is released before the library is started, stopped or asked to open a
// track, because those wait for threads that take it.
//
// Lifetime: crateway_init creates both objects; crateway_close runs shutdown_client() and frees
// the Client; the worker thread frees the ClientState once every request has been answered.
#ifndef CRATEWAY_CLIENT_CLIENT_H
#define CRATEWAY_CLIENT_CLIENT_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "client/pending_request.h"
#include "client/session_generation.h"
#include "events/play_reporting.h"
#include "json/json.h"
#include "os/running_lock.h"
#include "vocabulary/host_targets.h"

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
  int32_t login_state = kLoggedOut;  // guarded by the client lock
  ClientState* state = nullptr;      // freed by the worker thread, not by the Client
};

// What the client needs from the table of the host's open tracks, which lives with the entry
// points: its worker closes the client's idle readers at the tick they are due (next_idle_close
// tells when the first one is: a monotonic time, or nothing without released readers), and a
// track store that goes away (logout, another user) takes the client's entries with it. Any may
// be empty for a client built without entry points.
struct OpenTrackHooks {
  std::function<void(ClientState&)> close_idle;
  std::function<std::optional<uint64_t>(const ClientState&)> next_idle_close;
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
// catalogue's playlist upkeep every tick while it has work (it returns whether it wants the
// next tick too; a raised worker wake asks it again) and its list refresh once a minute. The
// worker calls them while the user is logged in, with the client lock held. Either may be
// empty.
struct WorkerJobs {
  std::function<bool(ClientState&)> every_tick;
  std::function<void(ClientState&)> every_minute;
};

// Who this client is: the copies of the start-up arguments, the device id and the API base URL.
struct ClientIdentity {
  int32_t slot = 0;  // also the environment; names the client's threads and event files
  std::string client_id;
  std::vector<uint8_t> key_block;
  std::string redirect_uri;
  std::string data_folder;
  std::string device_id;
  std::string api_base_url;
};

// The user whose account the client holds, and the user's folders, set up together from the
// account (all empty without a user).
struct UserAccount {
  JsonPtr profile;  // the current user's account, or null
  int64_t user_id = 0;
  std::optional<std::string> user_folder;
  std::optional<std::string> events_folder;
  std::optional<std::string> playlists_folder;
  std::optional<std::string> tracks_folder;
};

// What a login in progress keeps.
struct LoginProgress {
  std::optional<std::string> refresh_token;
  std::optional<std::string> pkce_verifier;  // kept until a code exchange succeeds or logout
  // The session that the client's requests are made for now: the answers of requests made in
  // an earlier one find a newer generation here and change nothing (requests.h).
  SessionGeneration session;
  // Set while a token refresh within the session runs whose success the host is not to hear
  // of: a request answered 401 waits for it (that request's own answer is the report), or a
  // heartbeat's 409 has told the host to stop playback meanwhile.
  bool quiet_refresh = false;
};

// The client's requests that wait for their answers, and what the worker's final clean-up
// waits for: every answer in, and the shutdown finished.
struct RequestBook {
  // Requests sent and not yet answered, and stretches in which a request thread works on the
  // state with the lock released.
  int32_t in_flight = 0;
  std::unique_ptr<PendingRequest> pending_request;  // answered 401, waiting for a refresh
  bool shut_down = false;                           // set at the end of shutdown
  // Signalled, while the client shuts down, when in_flight drops or the shutdown finishes.
  std::condition_variable_any settled;
};

struct ClientState {
  ClientState();
  ~ClientState();
  ClientState(const ClientState&) = delete;
  ClientState& operator=(const ClientState&) = delete;

  // Constant after construction: set by create_client before any other thread sees the state.
  Client* client = nullptr;
  ClientIdentity identity;
  HostLink host;
  WorkerJobs worker_jobs;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<INetworking> request_layer;  // safe to call from any thread

  // The client lock, with the mark of the shutdown: set once by shutdown under the lock, and
  // read without it by host threads queueing play positions.
  os::RunningLock lock;

  // Guarded by the client lock.
  UserAccount user;
  LoginProgress login;
  RequestBook requests;
  int32_t playlist_upkeep_time = 0;  // seconds of the last placeholder fetch
  // The playlists folder last found holding no placeholder, so that the upkeep does not list
  // it again until a new list answer is stored there.
  std::optional<std::string> playlists_without_placeholders;

  // Shared with the library and its analytics thread: the records under the client lock, the
  // ring and the heartbeat flag lock-free.
  PlayReporting play;

  // Guards the library's existence and its user: start, stop and destruction take it
  // exclusively, track and locker operations shared. It is taken only with the client lock
  // released, so that a login finishing on a request thread cannot race crateway_close.
  std::shared_mutex library_gate;
  std::unique_ptr<Library> library;  // guarded by library_gate
  // The session whose login last started the library, guarded by library_gate: a login that
  // finds its session ended once the library has started stops it only if no newer login has
  // started it since.
  SessionGeneration library_session;
};

// What crateway_init passes to a new client.
struct ClientArguments {
  int32_t environment = 0;
  std::string client_id;
  std::vector<uint8_t> key_block;
  std::string redirect_uri;
  std::string data_folder;
};

// Builds a client and starts its worker thread. Throws when the client cannot be built; nothing
// is left behind then.
std::unique_ptr<Client> create_client(const ClientArguments& arguments, HostLink host,
                                      WorkerJobs worker_jobs);

// Marks the client shutting down, destroys its library, cancels every request still in flight
// and wakes the worker. The caller frees the Client afterwards; the worker thread frees the
// ClientState as soon as every request still in flight has been answered.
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
