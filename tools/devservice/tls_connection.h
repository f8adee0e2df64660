// TlsConnection: one accepted TLS connection as the byte stream that httplib reads requests
// from and writes answers to. Besides moving bytes it keeps the request head exactly as it came
// off the wire (httplib's own header map is sorted by name, and tests need the order the client
// sent), lets a query hold a second '?' (which httplib refuses, though URLs may carry one: the
// client's authorisation URL has the redirect URI's own query unencoded), and can cut an
// answer's body after a number of bytes, for the close-early fault, or let it out one byte at a
// time, for the drip fault. Made and used by TlsServer on the connection's answer thread only;
// no lock.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_TLS_CONNECTION_H
#define CRATEWAY_TOOLS_DEVSERVICE_TLS_CONNECTION_H

#include <httplib.h>
#include <openssl/ssl.h>

#include <array>
#include <cstdint>
#include <string>

namespace crateway::devservice {

class TlsConnection final : public httplib::Stream {
 public:
  // ssl has completed its handshake on socket; both stay owned by the caller.
  TlsConnection(int socket, SSL* ssl, int timeout_ms);
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // The connection a request arrived on, for handlers; null for requests from elsewhere.
  static TlsConnection* of(const httplib::Request& request);

  // The request line and headers up to and including the empty line, as received.
  const std::string& head() const { return head_; }

  // From the next answer head on, lets only bytes more bytes of body out; then every write
  // fails, which makes httplib drop the connection without finishing the answer.
  void cut_body_after(int64_t bytes);
  // From the next answer head on, lets the body out one byte at a time, interval_ms apart (the
  // first at once). The pause ends early, failing the write, when the client goes away.
  void drip_body(int interval_ms);
  // Writes bytes as they stand and then fails every further write, so that httplib's own
  // answer never leaves and the connection is dropped, with a TLS close notification or not.
  void answer_raw(const std::string& bytes, bool close_notify);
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
  // Waits out the pause before the next byte of a dripping body; false when the client hung up
  // (or the service cut the connection) meanwhile.
  bool await_next_drop();

  int socket_;
  SSL* ssl_;
  int timeout_ms_;
  std::array<char, 16384> input_{};
  size_t input_begin_ = 0;
  size_t input_end_ = 0;
  std::string head_;
  bool head_complete_ = false;
  bool request_line_done_ = false;
  bool query_started_ = false;
  std::string substitute_;       // rewritten request line bytes still to hand out
  int64_t body_allowance_ = -1;  // -1: no cut armed
  int drip_interval_ms_ = 0;     // 0: no drip armed
  bool dripping_ = false;        // the first byte of the dripping body has left
  int answer_head_state_ = 0;    // characters of "\r\n\r\n" matched; 4 once the head is out
  bool cut_ = false;
  bool raw_close_notify_ = false;
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_TLS_CONNECTION_H
