// Listener: see listener.h.
#include "listener.h"

#include <sys/socket.h>

#include <chrono>

#include "certificate_store.h"
#include "connection_threads.h"

namespace crateway::devservice {

Listener::Listener(const CertificateStore& certificates, const httplib::Server::Handler& handler,
                   ConnectionLog& log, const std::atomic<int>& idle_timeout_ms)
    : server_(certificates.server_certificate(), certificates.server_key(), log, idle_timeout_ms) {
  server_.new_task_queue = [] { return new ConnectionThreads; };
  // httplib's default adds SO_REUSEPORT, which lets a second service bind the same port and
  // silently take half of the connections; a port in use must make start() fail instead.
  server_.set_socket_options([](socket_t sock) {
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
  server_.Options(".*", handler);
}

Listener::~Listener() {
  stop();
}

bool Listener::start(const std::string& address, int port) {
  if (!server_.is_valid()) {
    return false;
  }
  if (port == 0) {
    port = server_.bind_to_any_port(address);
  } else if (!server_.bind_to_port(address, port)) {
    port = -1;
  }
  if (port <= 0) {
    return false;
  }
  port_ = port;
  server_.widen_backlog();
  accept_thread_ = std::thread([this] {
    server_.listen_after_bind();
    accept_loop_ended_ = true;
  });
  // stop() only works on a server whose accept loop runs; the backlog holds connections until
  // then, so waiting here costs clients nothing.
  while (!server_.is_running() && !accept_loop_ended_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Listener::stop() {
  if (!accept_thread_.joinable()) {
    return;
  }
  server_.stop();
  server_.cut_connections();
  accept_thread_.join();
}

}  // namespace crateway::devservice
