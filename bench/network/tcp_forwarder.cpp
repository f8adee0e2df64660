// tcp_forwarder: passes every TCP connection made to a listening address on to a target address,
// byte for byte in both directions, until either side closes. The delayed-network benchmark runs
// it in the host's network namespace on 127.0.0.1 and the demo port, where the demo flavour of
// the plug-in looks for the reference service (and which its certificate names), with the
// service across the delayed link as the target. TLS passes through untouched. Both legs have
// TCP_NODELAY, so the forwarder adds no wait of its own to small writes. Each connection is
// served by two threads, one per direction; runs until killed. Given RECEIVE_BUFFER_BYTES, it
// receives from the target into a buffer of that size and sends on through a small one, so that
// a client that stops reading stops the target's sender as a direct connection would, instead
// of the forwarder taking megabytes on its behalf in buffers that the kernel grows.
//
//   tcp_forwarder LISTEN_ADDRESS:PORT TARGET_ADDRESS:PORT [RECEIVE_BUFFER_BYTES]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr int kSendBufferBytes = 64 * 1024;

bool parse_address(const std::string& text, sockaddr_in& address) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)));
  return inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) == 1;
}

void set_no_delay(int socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A connected socket, closed when it goes.
class Socket {
 public:
  explicit Socket(int descriptor) : descriptor_(descriptor) {}
  ~Socket() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Copies from one socket to the other until the sender closes or fails, then passes the end on.
void pump(int from, int to) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got <= 0) {
      break;
    }
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t wrote =
          ::send(to, buffer.data() + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
      if (wrote <= 0) {
        ::shutdown(from, SHUT_RD);
        return;
      }
      sent += wrote;
    }
  }
  ::shutdown(to, SHUT_WR);
}

void set_buffer(int socket, int option, int bytes) {
  ::setsockopt(socket, SOL_SOCKET, option, &bytes, sizeof bytes);
}

void forward(int accepted, sockaddr_in target, int receive_buffer) {
  const Socket client(accepted);
  const Socket service(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receive_buffer > 0) {
    // Before connect, so that the window is offered at that size from the start.
    set_buffer(service.get(), SO_RCVBUF, receive_buffer);
    set_buffer(client.get(), SO_SNDBUF, kSendBufferBytes);
  }
  if (service.get() < 0 ||
      ::connect(service.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return;
  }
  set_no_delay(client.get());
  set_no_delay(service.get());
  std::thread answers(pump, service.get(), client.get());
  pump(client.get(), service.get());
  answers.join();
}

}  // namespace

int main(int argc, char** argv) {
  sockaddr_in listen_address{};
  sockaddr_in target{};
  if ((argc != 3 && argc != 4) || !parse_address(argv[1], listen_address) ||
      !parse_address(argv[2], target)) {
    std::fprintf(stderr,
                 "usage: tcp_forwarder LISTEN_ADDRESS:PORT TARGET_ADDRESS:PORT "
                 "[RECEIVE_BUFFER_BYTES]\n");
    return 2;
  }
  const int receive_buffer = argc == 4 ? std::atoi(argv[3]) : 0;
  const Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&listen_address),
             sizeof listen_address) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    std::perror("tcp_forwarder: listen");
    return 1;
  }
  std::printf("tcp_forwarder: %s -> %s\n", argv[1], argv[2]);
  std::fflush(stdout);
  for (;;) {
    const int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) {
      std::thread(forward, accepted, target, receive_buffer).detach();
    }
  }
}
