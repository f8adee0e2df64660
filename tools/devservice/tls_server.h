// TlsServer: httplib's SSLServer with the connection handling of the service: each accepted
// socket gets its TLS handshake here and is served as a TlsConnection (so handlers see the raw
// request head), one request per connection. It also knows its live connections so that
// stopping can cut them instead of waiting for slow clients. Connections run on the pool
// threads of httplib; the set of live sockets is guarded by mutex_.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_TLS_SERVER_H
#define CRATEWAY_TOOLS_DEVSERVICE_TLS_SERVER_H

#include <httplib.h>

#include <mutex>
#include <set>

namespace crateway::devservice {

class TlsServer final : public httplib::SSLServer {
 public:
  // The certificate and key are referenced by the TLS context, not taken over.
  TlsServer(X509* certificate, EVP_PKEY* key);

  // httplib listens with a backlog of 5; tests open dozens of connections at once.
  void widen_backlog();

  // Shuts down every live connection and turns away the ones that are still queued.
  void cut_connections();

  // Connections accepted and not yet closed.
  size_t live_connections();

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::mutex mutex_;
  std::set<socket_t> live_;  // guarded by mutex_
  bool cutting_ = false;     // guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_TLS_SERVER_H
