// DevService: the facade of dev_service.h. It owns every part of the service, registers the
// routes once, and runs one Listener at a time: start() and the end of set_refuse_connections
// make one, stop() and refusing connections end it. The controls forward to the parts, which
// lock for themselves; listener_mutex serialises starting, stopping, refusing and closing idle
// connections.
#include "dev_service.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "audio_controls.h"
#include "audio_source.h"
#include "auth_endpoints.h"
#include "catalog_endpoints.h"
#include "catalogue.h"
#include "certificate_store.h"
#include "connection_log.h"
#include "device_arbiter.h"
#include "download_endpoints.h"
#include "event_endpoints.h"
#include "fault_table.h"
#include "flow_endpoints.h"
#include "listener.h"
#include "play_event_log.h"
#include "playlist_book.h"
#include "playlist_endpoints.h"
#include "request_log.h"
#include "request_pipeline.h"
#include "router.h"
#include "stop_signal.h"
#include "test_endpoints.h"
#include "token_authority.h"

namespace crateway::devservice {

// Builds the parts once and keeps them across listeners, so tokens, playlists, logs, faults and
// audio settings survive stop() and a later start(). A request travels from the current Listener
// through the callback made in listen() into the pipeline, which was given the log, the faults,
// the router and the stop signal. The listener is the part that comes and goes: a null listener
// with started set means that connections are being refused, while started cleared means that the
// service is stopped.
struct DevService::Impl {
  explicit Impl(std::string state_dir) : certificates(std::move(state_dir)) {
    // Filling the router here, before a listener can exist, means no answer thread can be looking
    // up a route while one is being added.
    add_auth_routes(router, tokens);
    add_catalog_routes(router, catalogue);
    add_playlist_routes(router, playlists, catalogue);
    add_flow_routes(router, devices);
    add_download_routes(router, catalogue, devices, audio, stop);
    add_event_routes(router, events);
    add_test_routes(router, events, devices, connections, audio);
  }

  // REQUIRES: listener_mutex is held.
  bool listen(int requested_port) {
    // An earlier stop_listening() left the signal raised, and the pipeline and download routes
    // share this one object; it has to be lowered before the new listener serves its first
    // request.
    stop.reset();
    // The callback keeps a bare this, which holds because Impl sits behind a unique_ptr and never
    // moves, and because DevService's destructor stops the listener before Impl goes.
    auto next = std::make_unique<Listener>(
        certificates,
        [this](const httplib::Request& request, httplib::Response& response) {
          pipeline.handle(request, response);
        },
        connections, idle_timeout_ms);
    // Until the start succeeds the new listener stays local, so a failure discards it and leaves
    // listener and port as they were; the retry loop in set_refuse_connections relies on both.
    if (!next->start(address, requested_port)) {
      return false;
    }
    // Taken from the listener rather than from requested_port: after start(0) this is the port
    // that was actually picked, and listening again after a refusal asks for that same number.
    port = next->port();
    listener = std::move(next);
    return true;
  }

  // REQUIRES: listener_mutex is held.
  void stop_listening() {
    // Raised before the listener stops, because stopping joins the answer threads, and an answer
    // held back by a stall with stall_ms 0 ends only when its client hangs up or the service
    // stops.
    stop.raise();
    if (listener) {
      listener->stop();
      listener.reset();
    }
  }

  // Members are built in this order and destroyed in reverse: router needs tokens, and pipeline
  // needs log, faults, router and stop, so each stands after what it refers to. The listener comes
  // after them all and therefore goes first.
  CertificateStore certificates;
  const Catalogue catalogue;
  TokenAuthority tokens;
  PlaylistBook playlists;
  DeviceArbiter devices;
  PlayEventLog events;
  RequestLog log;
  ConnectionLog connections;
  FaultTable faults;
  AudioControls audio;
  // Atomic because set_idle_timeout_ms writes it without taking listener_mutex.
  std::atomic<int> idle_timeout_ms{kDefaultIdleTimeoutMs};
  StopSignal stop;
  Router router{tokens};
  RequestPipeline pipeline{log, faults, router, stop};

  std::mutex listener_mutex;
  std::unique_ptr<Listener> listener;  // guarded by listener_mutex
  bool certificates_loaded = false;    // guarded by listener_mutex
  bool started = false;                // between start() and stop(); guarded by listener_mutex
  std::string address;                 // guarded by listener_mutex
  // Written under listener_mutex but read by port() without it, hence atomic. It is 0 until the
  // first successful listen and keeps its last value after a stop or refusal.
  std::atomic<int> port{0};
};

DevService::DevService(std::string state_dir)
    : impl_(std::make_unique<Impl>(std::move(state_dir))) {}

DevService::~DevService() {
  stop();
}

// Holds the lock through loading and binding, so a second caller waits and then gets false. A
// failed attempt leaves started false, and start() may be tried again.
bool DevService::start(int port, const std::string& address) {
  std::lock_guard<std::mutex> lock(impl_->listener_mutex);
  if (impl_->started) {
    return false;
  }
  // Stored first because listen() binds to this member, as does every later listen after a
  // refusal.
  impl_->address = address;
  if (!impl_->certificates_loaded) {
    std::string error;
    // Remembered across stop(), so a restart reuses the loaded certificates; after a failure the
    // next start() loads again.
    impl_->certificates_loaded = impl_->certificates.load(&error);
    if (!impl_->certificates_loaded) {
      return false;
    }
  }
  impl_->started = impl_->listen(port);
  return impl_->started;
}

// Harmless when nothing is listening. Clearing started also turns a later
// set_refuse_connections(false) into a no-op, so it cannot revive a stopped service.
void DevService::stop() {
  std::lock_guard<std::mutex> lock(impl_->listener_mutex);
  impl_->stop_listening();
  impl_->started = false;
}

int DevService::port() const {
  return impl_->port;
}

// Needs the lock, unlike port(), because address is a plain string that start() may be replacing.
std::string DevService::base_url() const {
  std::lock_guard<std::mutex> lock(impl_->listener_mutex);
  return "https://" + impl_->address + ":" + std::to_string(impl_->port) + "/v4";
}

// Put together from the state folder's name, so the path can be asked for before start() has made
// the file.
std::string DevService::ca_file() const {
  return impl_->certificates.ca_file();
}

void DevService::set_fault(const std::string& path_prefix, Fault fault) {
  impl_->faults.set(path_prefix, std::move(fault));
}

void DevService::clear_faults() {
  impl_->faults.clear();
}

void DevService::expire_access_tokens() {
  impl_->tokens.expire_access_tokens();
}

void DevService::revoke_refresh_tokens() {
  impl_->tokens.revoke_refresh_tokens();
}

void DevService::set_access_token_lifetime(int seconds) {
  impl_->tokens.set_access_token_lifetime(seconds);
}

void DevService::set_token_answer_style(TokenAnswerStyle style) {
  impl_->tokens.set_answer_style(style);
}

// Leaves started untouched, so start() still returns false during a refusal. Passing false while
// already listening does nothing, since the loop below ends at once.
void DevService::set_refuse_connections(bool refuse) {
  std::lock_guard<std::mutex> lock(impl_->listener_mutex);
  if (!impl_->started) {
    return;
  }
  if (refuse) {
    impl_->stop_listening();
    return;
  }
  // The port was ours a moment ago; a few tries cover a socket that is still being released.
  for (int attempt = 0; attempt < 50 && !impl_->listener; ++attempt) {
    // Fifty failures sleep 50 x 20 ms, about one second, with listener_mutex held, so stop() and
    // base_url() wait that long. If all fail, listener stays null and another call with false
    // tries again.
    if (!impl_->listen(impl_->port)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

void DevService::set_audio_rate(int64_t bytes_per_second) {
  impl_->audio.set_rate(bytes_per_second);
}

void DevService::set_device_window_ms(int milliseconds) {
  impl_->devices.set_window(std::chrono::milliseconds(milliseconds));
}

void DevService::register_client(const std::string& client_id) {
  impl_->tokens.register_client(client_id);
}

void DevService::set_access_log(std::function<void(const std::string& line)> access_log) {
  impl_->pipeline.set_access_log(std::move(access_log));
}

size_t DevService::open_connections() const {
  std::lock_guard<std::mutex> lock(impl_->listener_mutex);
  return impl_->listener ? impl_->listener->open_connections() : 0;
}

void DevService::set_idle_timeout_ms(int milliseconds) {
  impl_->idle_timeout_ms = milliseconds;
}

// The wait for at_least connections happens under listener_mutex, so starting, stopping and
// refusing are held up meanwhile. Without a listener the answer is 0 at once.
size_t DevService::close_idle_connections(size_t at_least) {
  std::lock_guard<std::mutex> lock(impl_->listener_mutex);
  return impl_->listener ? impl_->listener->close_idle_connections(at_least) : 0;
}

std::vector<AcceptedConnection> DevService::connections() const {
  return impl_->connections.entries();
}

int DevService::change_audio(int64_t track_id) {
  return impl_->audio.change_version(track_id);
}

int DevService::audio_version(int64_t track_id) const {
  return impl_->audio.version(track_id);
}

void DevService::set_ignore_ranges(bool ignore) {
  impl_->audio.set_ignore_ranges(ignore);
}

int64_t DevService::audio_bytes_sent(int64_t track_id) const {
  return impl_->audio.sent(track_id);
}

std::string DevService::issue_authorization_code(const std::string& client_id,
                                                 const std::string& redirect_uri, int64_t user_id) {
  return impl_->tokens.issue_code({client_id, redirect_uri, user_id, "", ""});
}

// When the authority issues nothing, the caller gets a pair of two empty strings instead of an
// error.
TokenPair DevService::issue_tokens(int64_t user_id, const std::string& client_id) {
  return impl_->tokens.issue_tokens(user_id, client_id).value_or(TokenPair{});
}

bool DevService::touch_playlist(int64_t user_id, int64_t playlist_id) {
  return impl_->playlists.touch(user_id, playlist_id);
}

bool DevService::remove_playlist(int64_t user_id, int64_t playlist_id) {
  return impl_->playlists.remove(user_id, playlist_id);
}

int64_t DevService::add_playlist(int64_t user_id, const std::string& name,
                                 const std::string& updated_on) {
  return impl_->playlists.add(user_id, name, updated_on);
}

bool DevService::set_playlist_tracks(int64_t user_id, int64_t playlist_id,
                                     const std::vector<int64_t>& track_ids) {
  return impl_->playlists.set_tracks(user_id, playlist_id, track_ids);
}

std::vector<int64_t> DevService::playlist_ids(int64_t user_id) const {
  std::vector<int64_t> ids;
  for (const Playlist& playlist : impl_->playlists.playlists(user_id)) {
    ids.push_back(playlist.id);
  }
  return ids;
}

std::vector<ReceivedRequest> DevService::requests() const {
  return impl_->log.entries();
}

void DevService::clear_requests() {
  impl_->log.clear();
}

std::vector<std::string> DevService::play_events() const {
  return impl_->events.events();
}

void DevService::clear_play_events() {
  impl_->events.clear();
}

std::vector<Heartbeat> DevService::heartbeats() const {
  return impl_->devices.log();
}

std::string DevService::audio_bytes(int64_t track_id, int64_t offset, int64_t length, int version) {
  // Checked before the cast below: a length of -1 turned into size_t would ask for an enormous
  // string. No upper bound is applied, so a range may run past audio_length().
  if (length <= 0 || offset < 0) {
    return {};
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  AudioSource::fill(track_id, version, offset, bytes.data(), bytes.size());
  return bytes;
}

int64_t DevService::audio_length(int64_t track_id) {
  return AudioSource::length(track_id);
}

}  // namespace crateway::devservice
