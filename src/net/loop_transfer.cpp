// LoopTransfer (see loop_transfer.h): on the loop thread.
#include "net/loop_transfer.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "net/answer_delivery.h"
#include "net/answer_strand.h"
#include "net/transport_code.h"

namespace crateway::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The most body that waits in the loop for the end of its turn: libcurl may read a megabyte or
// more from a fast connection in one turn. A reader waits for an answer's first bytes, so they
// go out in small pieces; past the first megabyte, large pieces keep the hand-over's cost low.
constexpr size_t kFirstPostBytes = 64 * 1024;
constexpr size_t kLaterPostBytes = 1024 * 1024;
constexpr int64_t kFirstBytes = 1024 * 1024;

// A receive held back this long takes one piece and pauses again, so that the server's writes
// go on before its send time-out cuts the connection (the reference service's is 30 s).
constexpr auto kHeldTrickle = std::chrono::seconds(10);

bool is_success(int32_t status) {
  return status >= 200 && status <= 299;
}

// 304 (not modified) is an answer; 308 is beyond the followed range and reported as it is.
bool is_followed_redirection(int32_t status) {
  return status >= 300 && status <= 307 && status != 304;
}

const std::string* find_header(const NameValueList& headers, const char* name) {
  for (const auto& [header_name, value] : headers) {
    if (strcasecmp(header_name.c_str(), name) == 0) {
      return &value;
    }
  }
  return nullptr;
}

// The Authorization value belongs to the origin that the request was made for: it travels only
// over https and never to another scheme, host or port that a redirection leads to.
bool may_carry_authorization(const std::optional<std::string>& home_origin,
                             const std::string& url) {
  if (!home_origin || home_origin->rfind("https://", 0) != 0) {
    return false;
  }
  const std::optional<std::string> origin = url_origin(url);
  return origin && *origin == *home_origin;
}

// How a redirection changes the request: 307 repeats it as it was; 303 asks for a GET; the
// others turn a POST into a GET, as HTTP clients have always done. A GET carries no body.
void adapt_to_redirection(int32_t status, std::string& method, std::optional<std::string>& body) {
  if (status == 307) {
    return;
  }
  if (status == 303 || method == "POST") {
    method = "GET";
    body.reset();
  }
}

CancelSignal::Watch watch_signal(const CancelSignalRef& signal, void (*wake)(void*), void* loop) {
  if (!signal) {
    return {};
  }
  // The wake-up only writes to the loop's wake-up descriptor, which any thread may do.
  return signal->watch([wake, loop] { wake(loop); });
}

LinkArbiter::Watch watch_class(const TransferClassRef& transfer_class, void (*wake)(void*),
                               void* loop) {
  if (!transfer_class) {
    return {};
  }
  return transfer_class->arbiter().watch([wake, loop] { wake(loop); });
}

}  // namespace

LoopTransfer::LoopTransfer(std::unique_ptr<Transfer> transfer, std::shared_ptr<AnswerStrand> strand,
                           void (*wake)(void*), void* loop)
    : transfer_(std::move(transfer)),
      strand_(std::move(strand)),
      request_watch_(watch_signal(transfer_->plan ? transfer_->plan->cancel : nullptr, wake, loop)),
      layer_watch_(watch_signal(transfer_->settings->stopping, wake, loop)),
      class_watch_(
          watch_class(transfer_->plan ? transfer_->plan->transfer_class : nullptr, wake, loop)) {}

LoopTransfer::~LoopTransfer() = default;

void LoopTransfer::begin() {
  if (!transfer_->plan) {
    end_with_code(kTransportOutOfMemory);  // a request that could not be built
    return;
  }
  const TransferPlan& plan = *transfer_->plan;
  home_origin_ = url_origin(plan.url);
  // An API call's limit covers the whole request, redirections included; a download has none,
  // only the stall rule, since a long track on a slow line may take its time.
  if (!plan.streamed) {
    deadline_ =
        SteadyClock::now() + std::chrono::milliseconds(transfer_->settings->api_time_limit_ms);
  }
  url_ = plan.url;
  method_ = plan.method;
  body_ = plan.body;
  if (held() && !signal_raised()) {
    waiting_to_start_ = true;
    return;
  }
  start_exchange();
}

bool LoopTransfer::for_playing() const {
  return transfer_->plan && transfer_->plan->transfer_class &&
         transfer_->plan->transfer_class->playing();
}

bool LoopTransfer::held() const {
  const TransferClassRef& transfer_class =
      transfer_->plan ? transfer_->plan->transfer_class : nullptr;
  return transfer_class && transfer_class->held();
}

bool LoopTransfer::must_pause() const {
  return (strand_ && strand_->backlogged()) || held();
}

bool LoopTransfer::signal_raised() const {
  const TransportSettings& settings = *transfer_->settings;
  const CancelSignalRef& own = transfer_->plan ? transfer_->plan->cancel : nullptr;
  return (settings.stopping && settings.stopping->raised()) || (own && own->raised());
}

void LoopTransfer::start_exchange() {
  if (signal_raised()) {
    end_with_code(kTransportCanceled);
    return;
  }
  const TransferPlan& plan = *transfer_->plan;
  // libcurl reads the body from the exchange while it sends it.
  current_ = HttpExchange{url_,      method_,       plan.headers,       body_,
                          deadline_, plan.streamed, plan.new_connection};
  if (plan.authorization && may_carry_authorization(home_origin_, url_)) {
    current_.headers.emplace_back("Authorization", *plan.authorization);
  }
  if (body_) {
    current_.headers.emplace_back("Content-Type", plan.content_type);
  }
  ExchangeOutcome failed;
  exchange_ = CurlExchange::start(current_, *transfer_->settings, *this, failed);
  if (!exchange_) {
    after_exchange(std::move(failed));
    return;
  }
  window_end_ =
      SteadyClock::now() + std::chrono::milliseconds(transfer_->settings->stall_window_ms);
  received_at_window_start_ = 0;
}

void LoopTransfer::add_sockets(std::vector<pollfd>& fds) const {
  if (exchange_) {
    exchange_->add_sockets(fds);
  }
}

void LoopTransfer::act_on_socket(int fd, short revents) {
  if (exchange_) {
    exchange_->act_on_socket(fd, revents);
    post_gathered();
  }
}

void LoopTransfer::post_gathered() {
  if (!gathered_.empty()) {
    strand_->post_body(std::move(gathered_));
    gathered_.clear();
  }
}

void LoopTransfer::turn(TimePoint now) {
  if (waiting_to_start_ && (signal_raised() || !held())) {
    waiting_to_start_ = false;
    start_exchange();  // or ends as cancelled
    return;
  }
  if (!exchange_) {
    return;
  }
  if (signal_raised()) {
    after_exchange(exchange_->finish(true));
    return;
  }
  if (strand_ && strand_->stopped()) {
    // The callback stopped the request (or took the answer up to the size limit): its last
    // call has been made; the exchange ends without another.
    exchange_->finish(false);
    exchange_.reset();
    over_ = true;
    return;
  }
  if (exchange_->receive_paused()) {
    if (!must_pause()) {
      exchange_->resume();
    } else if (!(strand_ && strand_->backlogged()) && now >= paused_since_ + kHeldTrickle) {
      trickle_due_ = true;
      exchange_->resume();
    }
  }
  exchange_->act_on_timer_if_due(now);
  post_gathered();
  if (exchange_->done()) {
    after_exchange(exchange_->finish(false));
    return;
  }
  if (transfer_->plan->streamed) {
    const int64_t bytes = exchange_->body_bytes();
    if (exchange_->receive_paused()) {
      // Held back, not stalled: the window starts again once the receive goes on.
      window_end_ = now + std::chrono::milliseconds(transfer_->settings->stall_window_ms);
      received_at_window_start_ = bytes;
    } else if (now >= window_end_) {
      if (bytes - received_at_window_start_ < transfer_->settings->stall_bytes) {
        exchange_->finish(false);
        exchange_.reset();
        end_with_code(kTransportSocketError);  // timed out, as libcurl's own limits report
        return;
      }
      received_at_window_start_ = bytes;
      window_end_ = now + std::chrono::milliseconds(transfer_->settings->stall_window_ms);
    }
  }
}

std::optional<LoopTransfer::TimePoint> LoopTransfer::next_moment() const {
  if (!exchange_) {
    return std::nullopt;
  }
  std::optional<TimePoint> moment = exchange_->timer();
  const auto at = [&moment](TimePoint other) {
    moment = moment ? std::min(*moment, other) : other;
  };
  if (!transfer_->plan->streamed) {
    return moment;
  }
  if (!exchange_->receive_paused()) {
    at(window_end_);
  } else if (held()) {
    at(paused_since_ + kHeldTrickle);
  }
  return moment;
}

void LoopTransfer::end_now(int32_t code) {
  if (exchange_) {
    exchange_->finish(true);
    exchange_.reset();
  }
  gathered_.clear();
  if (!over_) {
    end_with_code(code);
  }
}

bool LoopTransfer::on_answer_head(int32_t status, int64_t content_length,
                                  const NameValueList& headers) {
  if (!is_success(status)) {
    return false;
  }
  if (strand_) {
    strand_->post_head(status, content_length, headers);
  }
  return strand_ != nullptr;
}

BodyTake LoopTransfer::on_body(const char* data, size_t size) {
  if (strand_->stopped()) {
    return BodyTake::stop;
  }
  if (strand_->backlogged() || (held() && !trickle_due_)) {
    paused_since_ = SteadyClock::now();
    return BodyTake::paused;
  }
  trickle_due_ = false;
  const auto room = static_cast<size_t>(kAnswerLimitBytes - received_);
  const size_t taken = std::min(size, room);
  gathered_.append(data, taken);
  received_ += static_cast<int64_t>(taken);
  if (gathered_.size() >= (received_ < kFirstBytes ? kFirstPostBytes : kLaterPostBytes)) {
    post_gathered();  // the first bytes of a track must not wait for the end of a long turn
  }
  // At the size limit the answer counts as complete: the strand makes the final call once the
  // callback has the last piece.
  return received_ >= kAnswerLimitBytes ? BodyTake::stop : BodyTake::taken;
}

void LoopTransfer::after_exchange(ExchangeOutcome outcome) {
  exchange_.reset();
  post_gathered();
  if (outcome.ended_by_sink) {
    over_ = true;  // stopped by the callback or at the size limit: the strand had the last word
    return;
  }
  if (outcome.transport_code != 0) {
    end_with_code(outcome.transport_code);
    return;
  }
  const std::string* location = find_header(outcome.headers, "Location");
  if (!is_followed_redirection(outcome.status) || location == nullptr) {
    end_with_status(outcome.status);
    return;
  }
  if (++redirections_ == kRedirectionLimit) {
    end_with_code(kTransportTooManyRedirections);
    return;
  }
  std::optional<std::string> next_url = resolve_location(url_, *location);
  if (!next_url) {
    end_with_code(kTransportInvalidResponse);
    return;
  }
  url_ = std::move(*next_url);
  adapt_to_redirection(outcome.status, method_, body_);
  start_exchange();
}

void LoopTransfer::end_with_code(int32_t code) {
  over_ = true;
  if (strand_) {
    strand_->post_code(code);
  }
}

void LoopTransfer::end_with_status(int32_t status) {
  over_ = true;
  if (strand_) {
    strand_->post_status(status);
  }
}

}  // namespace crateway::net
