// One request from its first exchange to its final callback, on the request's own thread (see
// transfer_runner.h). Redirections are walked here rather than by the HTTPS client so that the
// count and the headers of every hop stay under the layer's control.
#include "net/transfer_runner.h"

#include <strings.h>

#include <chrono>
#include <optional>

#include "net/answer_delivery.h"
#include "net/transport_code.h"

namespace crateway::net {
namespace {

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

void walk(const TransferPlan& plan, const TransportSettings& settings, AnswerDelivery& delivery) {
  const std::optional<std::string> home_origin = url_origin(plan.url);
  // An API call's limit covers the whole request, redirections included; a download has none,
  // only the stall rule, since a long track on a slow line may take its time.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (!plan.streamed) {
    deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.api_time_limit_ms);
  }
  std::string url = plan.url;
  std::string method = plan.method;
  std::optional<std::string> body = plan.body;
  for (int redirections = 0;;) {
    HttpExchange exchange{url, method, plan.headers, body, deadline, plan.streamed, plan.cancel};
    if (plan.authorization && may_carry_authorization(home_origin, url)) {
      exchange.headers.emplace_back("Authorization", *plan.authorization);
    }
    if (body) {
      exchange.headers.emplace_back("Content-Type", plan.content_type);
    }
    const ExchangeOutcome outcome = perform_exchange(exchange, settings, delivery);
    if (outcome.ended_by_sink) {
      delivery.finish_after_stop();
      return;
    }
    if (outcome.transport_code != 0) {
      delivery.finish_with_code(outcome.transport_code);
      return;
    }
    const std::string* location = find_header(outcome.headers, "Location");
    if (!is_followed_redirection(outcome.status) || location == nullptr) {
      delivery.finish_with_status(outcome.status);
      return;
    }
    if (++redirections == kRedirectionLimit) {
      delivery.finish_with_code(kTransportTooManyRedirections);
      return;
    }
    std::optional<std::string> next_url = resolve_location(url, *location);
    if (!next_url) {
      delivery.finish_with_code(kTransportInvalidResponse);
      return;
    }
    url = std::move(*next_url);
    adapt_to_redirection(outcome.status, method, body);
  }
}

}  // namespace

void run_transfer(const TransferPlan& plan, const TransportSettings& settings, ApiCallback callback,
                  void* context) noexcept {
  AnswerDelivery delivery(callback, context, plan.streamed);
  try {
    walk(plan, settings, delivery);
  } catch (...) {
    // Allocation failed, or a callback threw: the caller still gets its one final answer.
    delivery.finish_with_code(kTransportOutOfMemory);
  }
}

void answer_not_started(ApiCallback callback, void* context) noexcept {
  const NameValueList no_headers;
  try {
    callback(context, ApiResponse{nullptr, 0, kTransportOutOfMemory, 0, 0, no_headers, 0});
  } catch (...) {
    // The answer was given; what the callback did with it is its own affair.
  }
}

}  // namespace crateway::net
