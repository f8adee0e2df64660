// LoopTransfer: the life of one request inside the transfer loop, from its first exchange
// through the redirections to its outcome, which it posts to the request's AnswerStrand along
// with everything the answer brings. Redirections are walked here rather than by libcurl so
// that the count and the headers of every hop stay under the layer's control. It also keeps the
// rules the loop enforces per request: the cancel signals (watched, so that raising one wakes
// the loop), the stall rule of downloads, and the pause of a receive while the callback lags
// behind or the transfer's class is held (a paused receive never counts as a stall). A fetch
// whose class is held when it would start waits without an exchange, so that it takes no kept
// connection from a playing deck's fetch; the arbiter's release wakes it as a signal would. A
// receive held for long takes a piece now and then, so that the server keeps the connection.
//
// Made, driven and destroyed on the loop thread; the strand is shared with a delivery thread.
// A transfer without a strand (the spare connection's exchange) reports to nobody.
#ifndef CRATEWAY_NET_LOOP_TRANSFER_H
#define CRATEWAY_NET_LOOP_TRANSFER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

#include "net/cancel_signal.h"
#include "net/curl_exchange.h"
#include "net/http_exchange.h"
#include "net/link_arbiter.h"
#include "net/transfer_plan.h"

namespace crateway::net {

class AnswerStrand;

// Redirections are followed until this count is reached; the one that reaches it ends the
// request with kTransportTooManyRedirections.
inline constexpr int kRedirectionLimit = 20;

class LoopTransfer final : public AnswerSink {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // wake is what a raised cancel signal calls, on the raising thread.
  LoopTransfer(std::unique_ptr<Transfer> transfer, std::shared_ptr<AnswerStrand> strand,
               void (*wake)(void*), void* loop);
  ~LoopTransfer() override;
  LoopTransfer(const LoopTransfer&) = delete;
  LoopTransfer& operator=(const LoopTransfer&) = delete;

  // Starts the first exchange, or ends at once, or waits while the transfer is held.
  void begin();
  // Whether the bytes are for a track a deck plays: such transfers start first.
  bool for_playing() const;
  // The outcome was posted: nothing is left to do.
  bool over() const { return over_; }

  void add_sockets(std::vector<pollfd>& fds) const;
  bool owns(int fd) const { return exchange_ && exchange_->owns(fd); }
  void act_on_socket(int fd, short revents);
  // Everything else that may have changed: a signal, the callback's stop or catch-up, libcurl's
  // timer, the stall rule, the end of an exchange.
  void turn(TimePoint now);
  // When turn() has to run even if no socket is ready.
  std::optional<TimePoint> next_moment() const;

  // Ends the request at once with code: kTransportCanceled when the loop stops,
  // kTransportOutOfMemory when memory ran out on its way.
  void end_now(int32_t code);

  bool on_answer_head(int32_t status, int64_t content_length,
                      const NameValueList& headers) override;
  BodyTake on_body(const char* data, size_t size) override;

 private:
  void start_exchange();
  // Posts the body gathered since the last post: libcurl hands over a TLS record at a time, and
  // one event per turn of the loop keeps the hand-over's cost per byte low.
  void post_gathered();
  void after_exchange(ExchangeOutcome outcome);
  void end_with_code(int32_t code);
  void end_with_status(int32_t status);
  bool signal_raised() const;
  bool held() const;
  // Whether the receive must wait: the callback lags behind, or the class is held.
  bool must_pause() const;

  const std::unique_ptr<Transfer> transfer_;
  const std::shared_ptr<AnswerStrand> strand_;
  CancelSignal::Watch request_watch_;
  CancelSignal::Watch layer_watch_;
  LinkArbiter::Watch class_watch_;
  bool waiting_to_start_ = false;  // held before its first exchange
  TimePoint paused_since_{};       // of the current pause of the receive
  bool trickle_due_ = false;       // a long-held receive takes its next piece
  std::optional<std::string> home_origin_;
  std::optional<TimePoint> deadline_;  // of an API call, redirections included
  std::string url_;
  std::string method_;
  std::optional<std::string> body_;
  int redirections_ = 0;
  int64_t received_ = 0;  // of the 2xx answer, as taken
  std::string gathered_;  // taken and not yet posted
  HttpExchange current_;  // what exchange_ carries out
  std::unique_ptr<CurlExchange> exchange_;
  // The stall rule's window over the current exchange's body.
  TimePoint window_end_{};
  int64_t received_at_window_start_ = 0;
  bool over_ = false;
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_LOOP_TRANSFER_H
