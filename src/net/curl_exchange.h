// CurlExchange: one exchange (see http_exchange.h) carried out by libcurl on the transfer loop's
// thread, over a connection borrowed from the layer's ConnectionPool. It does not wait for its
// sockets itself: it tells the loop which sockets and which moment libcurl waits for, and the
// loop hands it the sockets that are ready and the timer when it is due, so that one thread
// drives every exchange of the plug-in. Made, driven and finished on the loop thread only; no
// lock of its own.
#ifndef CRATEWAY_NET_CURL_EXCHANGE_H
#define CRATEWAY_NET_CURL_EXCHANGE_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <poll.h>

#include "net/http_exchange.h"

namespace crateway::net {

struct ExchangeState;

class CurlExchange {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Starts exchange, feeding its answer to sink (which must outlive it). Returns null when it
  // cannot even start; failed then holds the outcome.
  static std::unique_ptr<CurlExchange> start(const HttpExchange& exchange,
                                             const TransportSettings& settings, AnswerSink& sink,
                                             ExchangeOutcome& failed);
  ~CurlExchange();
  CurlExchange(const CurlExchange&) = delete;
  CurlExchange& operator=(const CurlExchange&) = delete;

  // The sockets libcurl waits on, appended to fds.
  void add_sockets(std::vector<pollfd>& fds) const;
  // Whether fd is one of them.
  bool owns(int fd) const { return sockets_.count(fd) != 0; }
  // When libcurl wants to be called without a socket being ready, if it does.
  std::optional<TimePoint> timer() const { return timer_; }
  void act_on_socket(int fd, short revents);
  void act_on_timer_if_due(TimePoint now);

  // The answer is in, or libcurl gave up: finish() tells which.
  bool done() const { return done_; }
  // The sink paused the receive; resume() lets it go on, offering the held piece again.
  bool receive_paused() const;
  void resume();
  // Bytes of body the sink took.
  int64_t body_bytes() const;

  // Ends the exchange (done or not) and gives the connection back to the pool when the answer
  // was read to its end, before the outcome goes anywhere. cancelled: a cancel signal ended it.
  ExchangeOutcome finish(bool cancelled);

 private:
  CurlExchange() = default;
  static int on_socket(void* easy, int socket, int what, void* self, void* socket_data);
  static int on_timer(void* multi, long timeout_ms, void* self);
  void read_messages();

  std::unique_ptr<ExchangeState> state_;
  std::map<int, short> sockets_;  // what libcurl waits for on each socket, as poll events
  std::optional<TimePoint> timer_;
  bool added_ = false;
  bool done_ = false;
  int result_ = 0;  // libcurl's CURLcode once done
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_CURL_EXCHANGE_H
