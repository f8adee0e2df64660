// TlsServer: httplib's SSLServer with the connection handling of the service: each accepted
// socket gets its TLS handshake here and is served as a TlsConnection (so handlers see the raw
// request head), kept open for the client's next request (HTTP/1.1 persistent connections)
// until the client closes it or asks to ("Connection: close"), it stays idle for the idle
// time-out, it has carried kMaxRequestsPerConnection requests, or a fault cut an answer. It
// numbers its connections in the ConnectionLog and knows its live ones, so that stopping can cut
// them instead of waiting for slow clients and tests can close idle ones on purpose.
// Connections run on threads of their own (ConnectionThreads); the live set is guarded by
// mutex_.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_TLS_SERVER_H
#define CRATEWAY_TOOLS_DEVSERVICE_TLS_SERVER_H

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace crateway::devservice {

class ConnectionLog;
class TlsConnection;

class TlsServer final : public httplib::SSLServer {
 public:
  static constexpr size_t kMaxRequestsPerConnection = 1000;

  // The certificate and key are referenced by the TLS context, not taken over; log and
  // idle_timeout_ms (read before each wait for a request) must outlive the server. Answers
  // announce the idle time-out that is set when the server is made.
  TlsServer(X509* certificate, EVP_PKEY* key, ConnectionLog& log,
            const std::atomic<int>& idle_timeout_ms);

  // httplib listens with a backlog of 5; tests open dozens of connections at once.
  void widen_backlog();

  // Shuts down every live connection and turns away the ones that are still queued.
  void cut_connections();

  // Closes the connections that wait for a next request, as a server does when they have been
  // idle too long (with a TLS close notification), and returns once they are closed; how many.
  // Waits first (a few seconds at most) until at least at_least connections wait.
  size_t close_idle_connections(size_t at_least);

  // Connections accepted and not yet closed.
  size_t live_connections();

 private:
  struct LiveConnection {
    int socket = -1;       // -1 once the connection's thread is closing it
    bool idle = false;     // waiting for a next request
    bool closing = false;  // close_idle_connections ends it
  };

  bool process_and_close_socket(socket_t sock) override;
  // Answers requests on connection until one side ends it; whether the last answer went out
  // whole.
  bool serve_requests(TlsConnection& connection, SSL* ssl);
  // Waits for the next request as an idle connection; false when the connection is to end.
  bool await_request(TlsConnection& connection);

  ConnectionLog& log_;
  const std::atomic<int>& idle_timeout_ms_;
  std::mutex mutex_;
  std::condition_variable changed_;          // a connection closed or began to wait for a request
  std::map<uint64_t, LiveConnection> live_;  // by connection id; guarded by mutex_
  bool cutting_ = false;                     // guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_TLS_SERVER_H
