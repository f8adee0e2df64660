// TlsConnection: see tls_connection.h.
#include "tls_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace crateway::devservice {
namespace {

// A head longer than this is not a request the service will answer anyway.
constexpr size_t kMaxHead = 65536;

// True only when a requested event is reported. A time-out, a failed poll or an error event alone
// gives false; a negative timeout_ms waits without limit.
bool wait_for(int socket, short events, int timeout_ms) {
  pollfd entry{socket, events, 0};
  return ::poll(&entry, 1, timeout_ms) > 0 && (entry.revents & events) != 0;
}

// For any other address family ip becomes empty and port keeps the caller's value.
void name_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

TlsConnection::TlsConnection(int socket, SSL* ssl, int timeout_ms, uint64_t id)
    : socket_(socket), ssl_(ssl), timeout_ms_(timeout_ms), id_(id) {
  // This is how of() gets from a request's SSL back to this object, so the object must stay at its
  // address while handlers can use that SSL.
  SSL_set_app_data(ssl_, this);
}

TlsConnection* TlsConnection::of(const httplib::Request& request) {
  return request.ssl != nullptr ? static_cast<TlsConnection*>(SSL_get_app_data(request.ssl))
                                : nullptr;
}

// Buffered bytes are checked before the socket: a next request that was read along with the
// previous one no longer makes the socket readable, and polling alone would wait in vain.
bool TlsConnection::await_input(int timeout_ms) const {
  // SSL_has_pending also sees bytes of a record that OpenSSL has read but not yet decrypted.
  return input_begin_ < input_end_ || SSL_has_pending(ssl_) == 1 ||
         wait_for(socket_, POLLIN, timeout_ms);
}

// Runs before the request is read. The input buffer stays, as it may already hold the start of
// this request, and cut_ stays, as it ends the whole connection.
void TlsConnection::begin_request() {
  head_.clear();
  head_complete_ = false;
  request_line_done_ = false;
  query_started_ = false;
  answer_head_state_ = 0;
  body_sent_ = 0;
  body_allowance_ = -1;
  stall_at_ = -1;
  stall_ms_ = 0;
  drip_interval_ms_ = 0;
  dripping_ = false;
  body_sink_ = nullptr;
}

void TlsConnection::cut_body_after(int64_t bytes) {
  body_allowance_ = bytes;
}

void TlsConnection::stall_body_after(int64_t bytes, int duration_ms) {
  stall_at_ = bytes;
  stall_ms_ = duration_ms;
}

void TlsConnection::drip_body(int interval_ms) {
  drip_interval_ms_ = interval_ms;
  dripping_ = false;
}

// Goes straight to SSL_write, past the head search, body counts and shaping in write(). Setting
// cut_ afterwards, even if sending failed, is what makes httplib's own answer fail there.
void TlsConnection::answer_raw(const std::string& bytes, bool close_notify) {
  for (size_t written = 0; written < bytes.size();) {
    const size_t count = std::min<size_t>(bytes.size() - written, 1 << 30);
    if (SSL_write(ssl_, bytes.data() + written, static_cast<int>(count)) <= 0) {
      break;
    }
    written += count;
  }
  cut_ = true;
  raw_close_notify_ = close_notify;
}

void TlsConnection::report_body_bytes(BodyBytesSink sink) {
  body_sink_ = std::move(sink);
}

bool TlsConnection::is_readable() const {
  return input_begin_ < input_end_ || SSL_pending(ssl_) > 0 ||
         wait_for(socket_, POLLIN, timeout_ms_);
}

bool TlsConnection::is_writable() const {
  return wait_for(socket_, POLLOUT, timeout_ms_);
}

ssize_t TlsConnection::read(char* ptr, size_t size) {
  if (size == 0) {
    return 0;
  }
  // The rest of a rewritten '?' goes out before any further input, or "3F" would land in the wrong
  // place. These bytes skip record_head, so head() keeps the original character.
  if (!substitute_.empty()) {
    const size_t count = std::min(size, substitute_.size());
    std::memcpy(ptr, substitute_.data(), count);
    substitute_.erase(0, count);
    return static_cast<ssize_t>(count);
  }
  if (input_begin_ == input_end_) {
    const int received = SSL_read(ssl_, input_.data(), static_cast<int>(input_.size()));
    if (received <= 0) {
      // The client's close notification is a regular end of stream (0); anything else is an error
      // (-1).
      return SSL_get_error(ssl_, received) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    input_begin_ = 0;
    input_end_ = static_cast<size_t>(received);
  }
  if (!request_line_done_) {
    return read_request_line_byte(ptr);
  }
  const size_t count = std::min(size, input_end_ - input_begin_);
  std::memcpy(ptr, input_.data() + input_begin_, count);
  input_begin_ += count;
  record_head(ptr, count);
  return static_cast<ssize_t>(count);
}

// Hands out one byte per call, since a rewrite turns one byte into three and the caller may have
// room for one. "/a?b=1?c" reaches httplib as "/a?b=1%3Fc".
ssize_t TlsConnection::read_request_line_byte(char* ptr) {
  const char byte = input_[input_begin_++];
  record_head(&byte, 1);
  *ptr = byte;
  if (byte == '\n') {
    request_line_done_ = true;
  } else if (byte == '?') {
    if (query_started_) {
      *ptr = '%';
      substitute_ = "3F";
    }
    query_started_ = true;
  }
  return 1;
}

void TlsConnection::record_head(const char* data, size_t size) {
  if (head_complete_) {
    return;
  }
  // The empty line may be split between two reads, so the search starts three bytes back: with 100
  // bytes held, at 97.
  const size_t searched = head_.size() < 3 ? 0 : head_.size() - 3;
  // The inner min keeps the subtraction from wrapping. Once kMaxHead bytes are held, nothing more
  // is added.
  head_.append(data, std::min(size, kMaxHead - std::min(kMaxHead, head_.size())));
  const size_t end = head_.find("\r\n\r\n", searched);
  if (end != std::string::npos) {
    // The same read may have brought body bytes, which do not belong to the head.
    head_.resize(end + 4);
    head_complete_ = true;
  }
}

// The match state survives between writes. If one write ends in "\r\n\r" and the next starts with
// "\n", the state goes from 3 to 4 and the second call returns 1: the rest of that write is body.
size_t TlsConnection::answer_head_bytes(const char* data, size_t size) {
  size_t i = 0;
  while (i < size && answer_head_state_ < 4) {
    const char c = data[i++];
    if (c == '\r') {
      answer_head_state_ = answer_head_state_ == 2 ? 3 : 1;
    } else if (c == '\n') {
      answer_head_state_ = answer_head_state_ == 1 ? 2 : (answer_head_state_ == 3 ? 4 : 0);
    } else {
      answer_head_state_ = 0;
    }
  }
  return i;
}

bool TlsConnection::pause_unless_client_leaves(int duration_ms) const {
  // A client waits for the answer before it sends again, so anything readable now is the
  // client leaving (or the service cutting the connection).
  pollfd entry{socket_, POLLIN | POLLRDHUP, 0};
  // Zero means the full time passed without an event. With -1 poll cannot time out, so the result
  // is then always false.
  return ::poll(&entry, 1, duration_ms) == 0;
}

// Stall, cut and drip apply in this order, and each can only lower the count. With a stall at 10
// and 65536 bytes offered, 10 leave; the next call pauses, then releases the remainder.
int64_t TlsConnection::releasable_body_bytes(size_t body_bytes, bool head_in_write) {
  auto bytes = static_cast<int64_t>(body_bytes);
  if (stall_at_ >= 0) {
    if (body_sent_ < stall_at_) {
      bytes = std::min(bytes, stall_at_ - body_sent_);
    } else if (head_in_write) {
      return 0;  // the head leaves before the stall
    } else {
      // Disarmed before the wait, so the stall happens once.
      stall_at_ = -1;
      if (!pause_unless_client_leaves(stall_ms_ > 0 ? stall_ms_ : -1)) {
        return -1;
      }
    }
  }
  if (body_allowance_ >= 0) {
    if (body_allowance_ == 0) {
      // Returning 0 lets the head in this write leave; the following body write then gets -1.
      return head_in_write ? 0 : -1;
    }
    bytes = std::min(bytes, body_allowance_);
  }
  if (drip_interval_ms_ > 0) {
    // The head leaves whole on its own; httplib writes what is left again, byte by byte.
    if (head_in_write) {
      return 0;
    }
    // The pause comes before every byte but the first: three bytes at 50 ms take two pauses, 100
    // ms.
    if (dripping_ && !pause_unless_client_leaves(drip_interval_ms_)) {
      return -1;
    }
    dripping_ = true;
    bytes = 1;
  }
  return bytes;
}

// May send less than size and returns the count sent; httplib offers the rest again, which is what
// the shaping builds on.
ssize_t TlsConnection::write(const char* ptr, size_t size) {
  if (cut_) {
    return -1;
  }
  // httplib writes at most its content provider's blocks; SSL_write takes an int.
  size = std::min<size_t>(size, 1 << 30);
  // Advances the match state, which stays in step with the wire because allowed below always
  // includes all the head bytes.
  const size_t head_bytes = answer_head_state_ < 4 ? answer_head_bytes(ptr, size) : 0;
  int64_t body_bytes = 0;
  if (size > head_bytes) {
    body_bytes = releasable_body_bytes(size - head_bytes, head_bytes > 0);
    if (body_bytes < 0) {
      // Later writes now fail at once instead of pausing again, and cut() tells the server to stop
      // serving this connection.
      cut_ = true;
      return -1;
    }
  }
  const size_t allowed = head_bytes + static_cast<size_t>(body_bytes);
  // Reached only with size 0, as a body write without head bytes releases at least one byte or
  // fails.
  if (allowed == 0) {
    return 0;
  }
  // Blocking without partial writes: SSL_write sends all of allowed or fails.
  if (SSL_write(ssl_, ptr, static_cast<int>(allowed)) <= 0) {
    return -1;
  }
  // Counted only after SSL_write succeeded, so the stall position and the sink see just what was
  // sent.
  body_sent_ += body_bytes;
  if (body_allowance_ >= 0) {
    body_allowance_ -= body_bytes;
  }
  if (body_sink_ && body_bytes > 0) {
    body_sink_(body_bytes);
  }
  return static_cast<ssize_t>(allowed);
}

void TlsConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // If the lookup fails, ip and port keep the caller's values.
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    name_of(address, ip, port);
  }
}

void TlsConnection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    name_of(address, ip, port);
  }
}

}  // namespace crateway::devservice
