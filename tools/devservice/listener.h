// Listener: one listening period of the service: a TlsServer bound to 127.0.0.1 on a port, its
// accept loop on a thread of its own, and every request handed to one handler. DevService makes
// a new Listener on each start and each return from refusing connections: a stopped TlsServer
// keeps turning connections away, and a fresh one costs next to nothing. Started and stopped
// from the controlling (test) thread; the handler runs on httplib's pool threads.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_LISTENER_H
#define CRATEWAY_TOOLS_DEVSERVICE_LISTENER_H

#include <atomic>
#include <thread>

#include "tls_server.h"

namespace crateway::devservice {

class CertificateStore;

class Listener {
 public:
  Listener(const CertificateStore& certificates, const httplib::Server::Handler& handler);
  ~Listener();  // stop()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds the port (0: any free one) and starts accepting; false when binding fails.
  bool start(int port);
  int port() const { return port_; }
  // Closes the listening socket (new connections are refused), cuts open connections and
  // joins every thread of this listener.
  void stop();
  // Connections being served right now.
  size_t open_connections() { return server_.live_connections(); }

 private:
  TlsServer server_;
  std::thread accept_thread_;
  std::atomic<bool> accept_loop_ended_{false};
  int port_ = 0;
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_LISTENER_H
