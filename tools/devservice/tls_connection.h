// TlsConnection: one accepted TLS connection as the byte stream that httplib reads requests
// from and writes answers to, kept for as many requests as the client sends on it. Besides
// moving bytes it keeps each request head exactly as it came off the wire (httplib's own header
// map is sorted by name, and tests need the order the client sent), lets a query hold a second
// '?' (which httplib refuses, though URLs may carry one: the client's authorisation URL has the
// redirect URI's own query unencoded), and shapes the body of one answer for the faults: cut
// after a number of bytes, a stall at a byte, or a drip of one byte at a time. It also tells an
// endpoint how many body bytes of its answer left. Made and used by TlsServer on the
// connection's answer thread only; no lock.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_TLS_CONNECTION_H
#define CRATEWAY_TOOLS_DEVSERVICE_TLS_CONNECTION_H

#include <httplib.h>
#include <openssl/ssl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace crateway::devservice {

class TlsConnection final : public httplib::Stream {
 public:
  // Called with the count of every run of answer body bytes that left.
  using BodyBytesSink = std::function<void(int64_t bytes)>;

  // ssl has completed its handshake on socket; both stay owned by the caller. id is the number
  // the service's connection log knows the connection by.
  TlsConnection(int socket, SSL* ssl, int timeout_ms, uint64_t id);
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // The connection a request arrived on, for handlers; null for requests from elsewhere.
  static TlsConnection* of(const httplib::Request& request);

  uint64_t id() const { return id_; }

  // Waits up to timeout_ms for the first byte of a next request; true when one (or the client's
  // end of the connection) is there to read.
  bool await_input(int timeout_ms) const;
  // Forgets the head and the body shaping of the previous request and its answer.
  void begin_request();

  // The request line and headers up to and including the empty line, as received.
  const std::string& head() const { return head_; }

  // Lets only bytes more bytes of this answer's body out; then every write fails, which makes
  // httplib drop the connection without finishing the answer.
  void cut_body_after(int64_t bytes);
  // Once bytes of this answer's body are out, holds the rest back for duration_ms (0: until the
  // client hangs up or the service cuts the connection), keeping the connection open.
  void stall_body_after(int64_t bytes, int duration_ms);
  // Lets this answer's body out one byte at a time, interval_ms apart (the first at once). The
  // pause ends early, failing the write, when the client goes away.
  void drip_body(int interval_ms);
  // Writes bytes as they stand and then fails every further write, so that httplib's own
  // answer never leaves and the connection is dropped, with a TLS close notification or not.
  void answer_raw(const std::string& bytes, bool close_notify);
  // Reports the body bytes of this answer that leave to sink.
  void report_body_bytes(BodyBytesSink sink);

  // Whether a fault ended the connection's last answer early; nothing more goes out then.
  bool cut() const { return cut_; }
  // Whether the connection should end with a TLS close notification once served.
  bool ends_with_close_notify(bool served) const { return cut_ ? raw_close_notify_ : served; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

 private:
  void record_head(const char* data, size_t size);
  // One byte of the request line for httplib, with every '?' after the first in the target
  // written as "%3F", which httplib decodes back into the parameter value.
  ssize_t read_request_line_byte(char* ptr);
  // How many of size bytes are answer head not yet written, given the head end search so far.
  size_t answer_head_bytes(const char* data, size_t size);
  // How many of body_bytes may leave in this write, after the stall or the pause of a drip;
  // -1 when the client hung up meanwhile or the cut allowance is spent.
  int64_t releasable_body_bytes(size_t body_bytes, bool head_in_write);
  // Waits for duration_ms (-1: for ever) unless the client hangs up (or the service cuts the
  // connection) first; false then.
  bool pause_unless_client_leaves(int duration_ms) const;

  int socket_;
  SSL* ssl_;
  int timeout_ms_;
  uint64_t id_;
  std::array<char, 16384> input_{};
  size_t input_begin_ = 0;
  size_t input_end_ = 0;
  std::string head_;
  bool head_complete_ = false;
  bool request_line_done_ = false;
  bool query_started_ = false;
  std::string substitute_;       // rewritten request line bytes still to hand out
  int answer_head_state_ = 0;    // characters of "\r\n\r\n" matched; 4 once the head is out
  int64_t body_sent_ = 0;        // body bytes of this answer that left
  int64_t body_allowance_ = -1;  // -1: no cut armed
  int64_t stall_at_ = -1;        // -1: no stall armed (or the stall is over)
  int stall_ms_ = 0;
  int drip_interval_ms_ = 0;  // 0: no drip armed
  bool dripping_ = false;     // the first byte of the dripping body has left
  BodyBytesSink body_sink_;
  bool cut_ = false;
  bool raw_close_notify_ = false;
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_TLS_CONNECTION_H
