// TlsServer: see tls_server.h.
#include "tls_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <vector>

#include "connection_log.h"
#include "tls_connection.h"

namespace crateway::devservice {
namespace {

constexpr int kBacklog = 256;
constexpr int kTimeoutMs = 30'000;
// How long close_idle_connections waits for the connections it was told to expect: far beyond
// the moment between an answer's last byte and its connection's wait for the next request.
constexpr int kIdleWaitMs = 5'000;

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A client that goes away mid-answer makes the next write raise SIGPIPE, which would end the
// whole test process. Blocking it on the answer threads turns it into a failed write there,
// without touching how the host process handles signals.
void block_sigpipe_on_this_thread() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

TlsServer::TlsServer(X509* certificate, EVP_PKEY* key, ConnectionLog& log,
                     const std::atomic<int>& idle_timeout_ms)
    : httplib::SSLServer([certificate, key](SSL_CTX& context) {
        return SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) == 1 &&
               SSL_CTX_use_certificate(&context, certificate) == 1 &&
               SSL_CTX_use_PrivateKey(&context, key) == 1;
      }),
      log_(log),
      idle_timeout_ms_(idle_timeout_ms) {
  set_read_timeout(kTimeoutMs / 1000);
  set_write_timeout(kTimeoutMs / 1000);
  // Only what the "Keep-Alive" answer header announces; serve_requests keeps the rules.
  set_keep_alive_timeout(idle_timeout_ms.load() / 1000);
  set_keep_alive_max_count(kMaxRequestsPerConnection);
}

void TlsServer::widen_backlog() {
  // listen() again on a listening socket only changes its backlog.
  ::listen(svr_sock_, kBacklog);
}

void TlsServer::cut_connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  cutting_ = true;
  for (const auto& [id, connection] : live_) {
    if (connection.socket >= 0) {
      ::shutdown(connection.socket, SHUT_RDWR);
    }
  }
}

size_t TlsServer::close_idle_connections(size_t at_least) {
  const auto can_close = [](const LiveConnection& connection) {
    return connection.idle && !connection.closing && connection.socket >= 0;
  };
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs), [&] {
    return static_cast<size_t>(std::count_if(live_.begin(), live_.end(), [&](const auto& entry) {
             return can_close(entry.second);
           })) >= at_least;
  });
  std::vector<uint64_t> closing;
  for (auto& [id, connection] : live_) {
    if (can_close(connection)) {
      connection.closing = true;
      // Ends the connection's wait for a request; its own thread then closes it.
      ::shutdown(connection.socket, SHUT_RD);
      closing.push_back(id);
    }
  }
  changed_.wait(lock, [&] {
    return std::none_of(closing.begin(), closing.end(),
                        [this](uint64_t id) { return live_.count(id) > 0; });
  });
  return closing.size();
}

size_t TlsServer::live_connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

bool TlsServer::process_and_close_socket(socket_t sock) {
  block_sigpipe_on_this_thread();
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cutting_) {
      ::close(sock);
      return false;
    }
    id = log_.opened();
    live_[id].socket = sock;
  }
  // A head and its body leave in separate writes; the second must not wait for the
  // acknowledgement of the first, which costs a round trip on a real network.
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  bool served = false;
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ssl_context()));
  if (ssl && SSL_set_fd(ssl.get(), sock) == 1 && SSL_accept(ssl.get()) == 1) {
    if (SSL_session_reused(ssl.get()) == 1) {
      log_.handshake_resumed(id);
    }
    TlsConnection connection(sock, ssl.get(), kTimeoutMs, id);
    served = serve_requests(connection, ssl.get());
    if (connection.ends_with_close_notify(served)) {
      SSL_shutdown(ssl.get());
    }
  }
  ssl.reset();
  {
    // From here on the number may belong to another socket: nobody shuts it down any more.
    std::lock_guard<std::mutex> lock(mutex_);
    live_[id].socket = -1;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  log_.closed(id);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(id);
  }
  changed_.notify_all();
  return served;
}

bool TlsServer::serve_requests(TlsConnection& connection, SSL* ssl) {
  const uint64_t id = connection.id();
  bool served = true;
  for (size_t count = 1; count <= kMaxRequestsPerConnection && await_request(connection); ++count) {
    connection.begin_request();
    bool connection_closed = false;
    served = process_request(connection, count == kMaxRequestsPerConnection, connection_closed,
                             [this, ssl, id](httplib::Request& request) {
                               request.ssl = ssl;
                               // Routes read Range themselves (the audio route serves it);
                               // httplib would apply it to every answer.
                               request.ranges.clear();
                               log_.request_received(id);
                             });
    if (!served || connection_closed || connection.cut()) {
      break;
    }
  }
  return served;
}

bool TlsServer::await_request(TlsConnection& connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    LiveConnection& live = live_[connection.id()];
    if (live.closing || cutting_) {
      return false;
    }
    live.idle = true;
  }
  changed_.notify_all();
  const bool arrived = connection.await_input(idle_timeout_ms_.load());
  std::lock_guard<std::mutex> lock(mutex_);
  LiveConnection& live = live_[connection.id()];
  live.idle = false;
  return arrived && !live.closing && !cutting_;
}

}  // namespace crateway::devservice
