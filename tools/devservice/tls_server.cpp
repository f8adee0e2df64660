// TlsServer: see tls_server.h.
#include "tls_server.h"

#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "tls_connection.h"

namespace crateway::devservice {
namespace {

constexpr int kBacklog = 256;
constexpr int kTimeoutMs = 30'000;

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

TlsServer::TlsServer(X509* certificate, EVP_PKEY* key)
    : httplib::SSLServer([certificate, key](SSL_CTX& context) {
        return SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) == 1 &&
               SSL_CTX_use_certificate(&context, certificate) == 1 &&
               SSL_CTX_use_PrivateKey(&context, key) == 1;
      }) {
  set_read_timeout(kTimeoutMs / 1000);
  set_write_timeout(kTimeoutMs / 1000);
}

void TlsServer::widen_backlog() {
  // listen() again on a listening socket only changes its backlog.
  ::listen(svr_sock_, kBacklog);
}

void TlsServer::cut_connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  cutting_ = true;
  for (socket_t sock : live_) {
    ::shutdown(sock, SHUT_RDWR);
  }
}

size_t TlsServer::live_connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

bool TlsServer::process_and_close_socket(socket_t sock) {
  block_sigpipe_on_this_thread();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cutting_) {
      ::close(sock);
      return false;
    }
    live_.insert(sock);
  }
  bool served = false;
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ssl_context()));
  if (ssl && SSL_set_fd(ssl.get(), sock) == 1 && SSL_accept(ssl.get()) == 1) {
    TlsConnection connection(sock, ssl.get(), kTimeoutMs);
    bool connection_closed = false;
    SSL* handle = ssl.get();
    served = process_request(connection, true, connection_closed,
                             [handle](httplib::Request& request) { request.ssl = handle; });
    if (connection.ends_with_close_notify(served)) {
      SSL_shutdown(ssl.get());
    }
  }
  ssl.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(sock);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace crateway::devservice
