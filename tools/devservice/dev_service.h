// crateway-devservice: the reference streaming service that every test and the demo talk to.
// A real HTTPS server (cpp-httplib over OpenSSL) with a CA and server certificate that it makes
// for itself, implementing the service API below "/v4" plus fault injection for tests.
//
// Tests run it in-process on an ephemeral loopback port; the demo runs the crateway-devservice
// executable on a fixed port. All methods are thread-safe. Each connection is served on a thread
// of its own and kept for the client's next request (HTTP/1.1 persistent connections); it ends
// when the client closes it or sends "Connection: close", when it has waited for a next request
// longer than the idle time-out (kDefaultIdleTimeoutMs unless set; answers announce it in
// "Keep-Alive"), after 1000 requests, or when a fault cut or replaced an answer.
//
// The service API, in short (every path below base_url(); "bearer" means the request needs
// "Authorization: Bearer <access token>" and is answered 401 otherwise):
//   GET  /auth/o/authorize/?client_id=&response_type=code&redirect_uri=[&code_challenge=
//        &code_challenge_method=S256][&user=ID]   302 to redirect_uri with "code=" (user picks
//        the user id, kDefaultUserId when absent); unknown client or response type: 400 HTML
//   POST /auth/o/token/          authorization_code (PKCE enforced when the authorisation had a
//        challenge) and refresh_token grants; refresh tokens rotate: each refresh revokes the
//        one it used; errors 400 {"error": "invalid_grant" | "invalid_client" | ...}
//   GET  /auth/logout/           200 HTML
//   GET  /my/account/            bearer: {"id", "username": "dj<id>", "email", ...}
//   GET  /my/playlists/          bearer: paged playlists {"id", "name", "updated_on",
//        "track_count"} ("updated_on" absent for playlists added without one)
//   GET  /my/playlists/{id}/tracks/   bearer: paged tracks of one playlist, 404 when unknown
//   GET  /my/flow/heartbeat/     bearer + "X-FLOW-DEVICE-ID": 200, or 409 while another device
//        of the same user sent a heartbeat within the device window
//   GET  /catalog/search/?q=&page=&per_page=   bearer: paged tracks whose name or an artist
//        name holds q (ASCII letters compared without case); per_page 25 by default, 100 at most
//   GET  /catalog/tracks/{id}/   /catalog/releases/{id}/   /catalog/genres/   bearer
//   GET  /catalog/tracks/{id}/download/?meta=true   bearer + "X-FLOW-DEVICE-ID": the track's
//        members plus "location", "length_ms", "stream_quality" ("hq"); 404 unknown track,
//        409 another device plays (same rule as the heartbeat)
//   GET  /audio/{id}[?sig=]      the track's audio (audio_bytes() of its audio_version()) with
//        Content-Length, streamed at the audio rate; no bearer needed; a "sig" that is present
//        must be the one the location carried (403). Every answer carries an "ETag" (made from
//        the track id and its audio version) and a "Last-Modified" date (one per version), and
//        "Accept-Ranges: bytes" unless ranges are ignored. One range, "Range: bytes=N-",
//        "bytes=N-M" or "bytes=-S" (the last S bytes), is answered 206 with "Content-Range:
//        bytes N-M/total" and those bytes; a range starting at or beyond the end 416 with
//        "Content-Range: bytes */total". An "If-Range" that names neither the ETag nor the
//        Last-Modified date turns the answer into a 200 with the whole track, as do several
//        ranges and "bytes=-". (httplib itself answers 416, without Content-Range and before
//        any route, a Range of another unit or with a range whose end lies before its start.)
//        The faults apply to 206 answers as to any other: close_after and stall_after count
//        the bytes of the range.
//   POST /events/play/           bearer: a valid play event text is kept and answered 201,
//        anything else 400
// Paged answers: {"count", "per_page", "page": "<page>/<pages>", "next", "previous",
// "results"}, next and previous absolute URLs (with the Host the client used) or null.
//
// Test endpoints (no bearer needed, recorded like every request):
//   ANY  /_test/echo             200 JSON {"method", "path", "query", "headers": [[name, value],
//        ...] in received order, "body"}
//   GET  /_test/headers?Name=Value&...   200 "ok" with those answer headers
//   GET  /_test/status/{code}    that status, body "status {code}"
//   GET  /_test/redirect/{n}     302 to /_test/redirect/{n-1} (absolute Location, or relative
//        with "?relative=1", which is passed along); /_test/redirect/0 answers 200 "done"
//   GET  /_test/redirect-to?url=<percent-encoded absolute URL>   302 to that URL
//   GET  /_test/bytes/{n}        n bytes, audio_bytes(kTestBytesSeed, 0, n), with Content-Length
//   GET  /_test/chunked/{n}      the same n bytes in chunked transfer encoding
//   GET  /_test/play-events      JSON array of the kept play events (as objects)
//   GET  /_test/heartbeats       JSON array of recent heartbeats {"user", "device_id", "time"
//        (milliseconds since 1970), "status"}
//   GET  /_test/connections      {"connection": the id of the connection this request came on,
//        "connections": connections() as [{"id", "requests", "open", "tls_resumed"}, ...]}
//   GET  /_test/audio/{id}       {"track", "bytes_sent": audio_bytes_sent(id), "rate": the audio
//        rate in bytes per second, 0 for full speed}
//   GET  /_test/audio-rate/{n}   set_audio_rate(n) for a host in another process (the demo);
//        answers as /_test/audio/0
#ifndef CRATEWAY_TOOLS_DEVSERVICE_DEV_SERVICE_H
#define CRATEWAY_TOOLS_DEVSERVICE_DEV_SERVICE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace crateway::devservice {

// The client id the service knows out of the box (at least 32 characters, so the credential
// files of the library are enabled with it).
inline constexpr const char* kDemoClientId = "crateway-demo-host-0123456789abcdef";

// The user an authorisation without "user=" logs in.
inline constexpr int64_t kDefaultUserId = 1001;

// The catalogue: tracks kFirstCatalogTrack..kLastCatalogTrack with audio of 200 000 to
// 3 000 000 bytes (deterministic from the id), plus the benchmark tracks below. Any other id is
// unknown (404) and has no audio.
inline constexpr int64_t kFirstCatalogTrack = 1001;
inline constexpr int64_t kLastCatalogTrack = 1300;
inline constexpr int64_t kBenchTrack5MB = 905;
inline constexpr int64_t kBenchTrack5MBLength = 5'000'000;  // not a multiple of 1024
inline constexpr int64_t kBenchTrack10MB = 910;
inline constexpr int64_t kBenchTrack10MBLength = 10'000'000;  // not a multiple of 1024
inline constexpr int64_t kBenchTrack50MB = 950;
inline constexpr int64_t kBenchTrack50MBLength = 52'428'800;  // 51 200 blocks of 1024
// The decks of the shared-link benchmark: kBenchDeckTrackCount tracks of 10 MB from
// kFirstBenchDeckTrack on, whose length in the catalogue makes them 320 kbit/s audio, and one of
// 10 MB at the rate of CD audio in WAV (1411.2 kbit/s).
inline constexpr int64_t kFirstBenchDeckTrack = 911;
inline constexpr int64_t kBenchDeckTrackCount = 4;
inline constexpr int64_t kBenchWavTrack = 915;
inline constexpr int64_t kBenchDeckTrackLength = 10'000'000;
inline constexpr int64_t kBenchDeckTrackMs = 250'000;  // 40 000 bytes a second
inline constexpr int64_t kBenchWavTrackMs = 56'689;    // 176 400 bytes a second

// "/_test/bytes/{n}" and "/_test/chunked/{n}" serve audio_bytes(kTestBytesSeed, 0, n).
inline constexpr int64_t kTestBytesSeed = 0;

// How long a kept connection may wait for its next request unless set otherwise: longer than
// the minute for which clients commonly keep an idle connection, so that in normal operation the
// client is the one that closes it.
inline constexpr int kDefaultIdleTimeoutMs = 75'000;

// One request as the service received it, for tests to assert on.
struct ReceivedRequest {
  std::string method;
  std::string path;   // without the query string, e.g. "/v4/my/account/", as sent (not decoded)
  std::string query;  // raw query string after '?', still percent-encoded ("" when none)
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;                                          // raw body
  uint64_t connection = 0;  // the AcceptedConnection::id of the connection it came on
};

// One connection the service accepted, for tests to assert on how a client reuses connections.
struct AcceptedConnection {
  uint64_t id = 0;           // 1 for the first connection since the service was made, then 2, ...
  int64_t requests = 0;      // requests received on it so far
  bool open = false;         // not yet closed (by either side)
  bool tls_resumed = false;  // its TLS handshake resumed an earlier session
};

// A fault that a test sets for every request whose path (without query) starts with a prefix.
// When several prefixes match, the longest one applies.
struct Fault {
  int status = 0;            // answer with this HTTP status and an empty body (0: no change)
  int64_t close_after = -1;  // close the connection after this many body bytes (-1: never);
                             // the answer still announces its full Content-Length
  int delay_ms = 0;          // wait this long before answering
  // After this many body bytes the rest of the body is held back for stall_ms (0: until the
  // client hangs up or the service stops), the connection kept open; -1: no stall.
  int64_t stall_after = -1;
  int stall_ms = 0;
  // Let the body out one byte at a time, this many milliseconds apart (0: at once); the head
  // and the first byte leave at once. A client that goes away ends the drip at its next byte.
  int drip_interval_ms = 0;
  int remaining = -1;  // apply to this many requests, then drop the fault (-1: always)
  std::string body;    // with status: answer this body (as JSON) instead of none
  std::vector<std::pair<std::string, std::string>> headers;  // added to the answer
  // When set, these bytes leave as the whole answer, exactly as given (status line, headers and
  // body, or any bytes at all), and the connection closes after them, with a TLS close
  // notification when raw_close_notify is set; the members above except delay_ms are ignored.
  // For the client's handling of malformed and truncated answers.
  std::optional<std::string> raw_answer;
  bool raw_close_notify = true;
};

// How the token endpoint writes its successful answers, for the client's error paths.
enum class TokenAnswerStyle {
  normal,                 // {"access_token", "refresh_token", "token_type", "expires_in", "scope"}
  without_refresh_token,  // the same without "refresh_token"
  upper_case_names,       // "ACCESS_TOKEN" and "Refresh_Token": names that differ only in case
  not_json,               // a 200 answer whose body is not JSON
};

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

// One heartbeat as the service judged it.
struct Heartbeat {
  int64_t user_id = 0;
  std::string device_id;
  int64_t time_ms = 0;  // milliseconds since 1970
  int status = 0;       // 200, or 409 when another device held the user
};

class DevService {
 public:
  // state_dir holds the generated CA ("ca.pem" with its key "ca-key.pem"), the server key and
  // certificate ("server-key.pem", "server.pem"); they are made when missing and reused
  // otherwise. The folder is created if needed. Processes sharing a state_dir take turns.
  explicit DevService(std::string state_dir);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Listens on address:port (0 picks a free port) and serves on background threads. False
  // when already started, when the certificates cannot be made or the port cannot be bound
  // (also when another process listens on it). The certificate names 127.0.0.1 and localhost
  // only: clients elsewhere reach another address through a forwarder on their loopback.
  bool start(int port = 0, const std::string& address = "127.0.0.1");
  // Cuts open connections and joins every thread; start() may be called again.
  void stop();

  int port() const;
  std::string base_url() const;  // "https://<address>:<port>/v4"
  std::string ca_file() const;   // PEM file of the CA that signed the server certificate

  // --- Fault injection and controls ---
  void set_fault(const std::string& path_prefix, Fault fault);  // replaces one of that prefix
  void clear_faults();
  void expire_access_tokens();                  // every access token issued so far answers 401
  void revoke_refresh_tokens();                 // every refresh token issued so far: invalid_grant
  void set_access_token_lifetime(int seconds);  // for tokens issued from now on (default 3600)
  void set_token_answer_style(TokenAnswerStyle style);
  // Stop listening (connections are refused and open ones cut) / listen again on the same port.
  void set_refuse_connections(bool refuse);
  void set_audio_rate(int64_t bytes_per_second);  // 0: full speed, also of range answers
  // How long a heartbeat holds the user for its device (default 5000 ms).
  void set_device_window_ms(int milliseconds);
  void register_client(const std::string& client_id);
  // Called on answer threads with "METHOD path status" after every answer; empty to stop.
  void set_access_log(std::function<void(const std::string& line)> access_log);
  // Connections accepted and not yet closed (kept ones waiting for a next request included):
  // 0 once every client has hung up.
  size_t open_connections() const;

  // --- Kept connections ---
  // How long a kept connection may wait for its next request before the service closes it;
  // applies from the next wait of every connection. The "Keep-Alive" header of answers keeps
  // announcing the time-out that was set when the service started listening.
  void set_idle_timeout_ms(int milliseconds);
  // Closes every connection that waits for a next request, as an idle time-out does (with a TLS
  // close notification), and returns once they are closed; how many. For the client's
  // replacement of a kept connection that the service closed. An answer reaches its client a
  // moment before its connection waits for the next request, so the call first waits (a few
  // seconds at most) until at least at_least connections wait.
  size_t close_idle_connections(size_t at_least = 0);
  // The connections accepted since the service was made (the newest 10 000), oldest first.
  std::vector<AcceptedConnection> connections() const;

  // --- Audio versions and ranges ---
  // Gives a track new audio of the same length, with a new ETag and Last-Modified, as when the
  // service replaced the track's file; returns the new version (every track starts at 0).
  int change_audio(int64_t track_id);
  int audio_version(int64_t track_id) const;
  // When set, the audio endpoint answers every request 200 with the whole track and without
  // "Accept-Ranges", as a service without range support would (default: off).
  void set_ignore_ranges(bool ignore);
  // Body bytes of a track's audio that the audio endpoint sent since the service was made,
  // over every answer (ranges and cut answers included).
  int64_t audio_bytes_sent(int64_t track_id) const;

  // Shortcuts past the web login: an authorisation code as the authorisation page would have
  // sent to redirect_uri, and a token pair as the code grant would answer.
  std::string issue_authorization_code(const std::string& client_id,
                                       const std::string& redirect_uri,
                                       int64_t user_id = kDefaultUserId);
  TokenPair issue_tokens(int64_t user_id = kDefaultUserId,
                         const std::string& client_id = kDemoClientId);

  // --- Playlists of a user (each user starts with the same four) ---
  // Moves "updated_on" forward by one minute; false when the user has no such playlist.
  bool touch_playlist(int64_t user_id, int64_t playlist_id);
  bool remove_playlist(int64_t user_id, int64_t playlist_id);
  // Adds an empty playlist; updated_on is "YYYY-MM-DDTHH:MM:SS", "YYYY-MM-DD", or "" for a
  // playlist without "updated_on". Returns its id.
  int64_t add_playlist(int64_t user_id, const std::string& name, const std::string& updated_on);
  bool set_playlist_tracks(int64_t user_id, int64_t playlist_id,
                           const std::vector<int64_t>& track_ids);
  std::vector<int64_t> playlist_ids(int64_t user_id) const;

  // --- What the service saw ---
  std::vector<ReceivedRequest> requests() const;
  void clear_requests();
  std::vector<std::string> play_events() const;  // bodies of accepted "/events/play/" posts
  void clear_play_events();
  std::vector<Heartbeat> heartbeats() const;  // the last 1000, oldest first

  // --- Deterministic data ---
  // The audio bytes of a track follow from its id and audio version, so tests can check every
  // byte. audio_bytes is defined for any id, version and range; audio_length (the same for
  // every version) is 0 for ids outside the catalogue.
  static std::string audio_bytes(int64_t track_id, int64_t offset, int64_t length, int version = 0);
  static int64_t audio_length(int64_t track_id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_DEV_SERVICE_H
