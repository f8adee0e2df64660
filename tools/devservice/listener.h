// Listener: one listening period of the service: a TlsServer bound to an address (127.0.0.1
// unless the service was told otherwise) and a port, its accept loop on a thread of its own, and
// every request handed to one handler. DevService makes a new Listener on each start and each
// return from refusing connections: a stopped TlsServer keeps turning connections away, and a
// fresh one costs next to nothing. Started and stopped from the controlling (test) thread, under
// DevService's listener mutex; the handler runs on the connections' threads.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_LISTENER_H
#define CRATEWAY_TOOLS_DEVSERVICE_LISTENER_H

#include <atomic>
#include <string>
#include <thread>

#include "tls_server.h"

namespace crateway::devservice {

class CertificateStore;
class ConnectionLog;

class Listener {
 public:
  // log and idle_timeout_ms: see TlsServer.
  Listener(const CertificateStore& certificates, const httplib::Server::Handler& handler,
           ConnectionLog& log, const std::atomic<int>& idle_timeout_ms);
  ~Listener();  // stop()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds the address and port (0: any free one) and starts accepting; false when binding
  // fails.
  bool start(const std::string& address, int port);
  int port() const { return port_; }
  // Closes the listening socket (new connections are refused), cuts open connections and
  // joins every thread of this listener.
  void stop();
  // Connections being served right now, waiting for a next request included.
  size_t open_connections() { return server_.live_connections(); }
  size_t close_idle_connections(size_t at_least) {
    return server_.close_idle_connections(at_least);
  }

 private:
  TlsServer server_;
  std::thread accept_thread_;
  std::atomic<bool> accept_loop_ended_{false};
  int port_ = 0;
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_LISTENER_H
