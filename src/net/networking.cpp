// crateway::networking: builds the plan of each request on the caller's thread and hands it to
// the transfer loop (see networking.h). The shared state is the Authorization value, read and
// replaced under authorization_mutex_, the cancel signal of the whole layer and its connection
// pool.
#include "net/networking.h"

#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "net/connection_pool.h"
#include "net/http_exchange.h"
#include "net/parameter_encoding.h"
#include "net/transfer_loop.h"
#include "net/transfer_plan.h"
#include "net/trust_store.h"

namespace crateway {
namespace {

constexpr const char* kUserAgent = "libcrateway/2.2.11";

// Every request asks for an unencoded, uncached answer and names the library. HTTP/1.1 keeps
// the connection open for the next request unless a side says otherwise.
NameValueList fixed_headers() {
  return {
      {"Accept-Encoding", "identity"},
      {"Cache-Control", "no-cache, no-store, must-revalidate"},
      {"User-Agent", kUserAgent},
  };
}

// Header texts go onto the wire as they are, so a line break in one would let a caller (or an
// answer that set the Authorization value) inject headers of its own.
bool is_safe_header_text(const std::string& text) {
  constexpr std::string_view kLineBreaksAndNul("\r\n\0", 3);
  return text.find_first_of(kLineBreaksAndNul) == std::string::npos;
}

bool is_valid_header(const std::string& name, const std::string& value) {
  if (name.empty() || name.find_first_of(":; \t") != std::string::npos) {
    return false;
  }
  return is_safe_header_text(name) && is_safe_header_text(value);
}

// The connection the request about to be made takes; a spare goes beside it alone.
constexpr size_t kIdleForTheNextRequest = 1;

}  // namespace

networking::networking(std::string base_url, std::string extra_ca_file, NetworkOptions options)
    : base_url_(std::move(base_url)),
      cancelled_all_(std::make_shared<CancelSignal>()),
      settings_(std::make_shared<const net::TransportSettings>(net::TransportSettings{
          net::TrustStore::shared(extra_ca_file), std::make_shared<net::ConnectionPool>(),
          options.receive_timeout_seconds, options.api_time_limit_ms, options.stall_bytes,
          options.stall_window_ms, cancelled_all_})),
      loop_(net::TransferLoop::shared()) {}

networking::~networking() {
  cancelled_all_->raise();
}

std::string networking::set_authorization(const std::string& value) {
  const std::lock_guard<std::mutex> lock(authorization_mutex_);
  if (value.empty()) {
    authorization_.reset();
    return "";
  }
  authorization_ = value;
  return *authorization_;
}

std::optional<std::string> networking::authorization() const {
  const std::lock_guard<std::mutex> lock(authorization_mutex_);
  return authorization_;
}

void networking::send(const ApiRequest& request, ApiCallback callback, void* context,
                      CancelSignalRef cancel) {
  if (callback == nullptr) {
    return;
  }
  std::unique_ptr<net::Transfer> transfer = new_transfer(callback, context);
  try {
    transfer->plan = plan_for(request);
  } catch (const std::exception&) {
    transfer->plan.reset();
  }
  if (transfer->plan) {
    transfer->plan->cancel = std::move(cancel);
  }
  start(std::move(transfer));
}

void networking::fetch(const std::string& url, const NameValueList& headers, ApiCallback callback,
                       void* context, CancelSignalRef cancel, TransferClassRef transfer_class) {
  if (callback == nullptr) {
    return;
  }
  std::unique_ptr<net::Transfer> transfer = new_transfer(callback, context);
  try {
    transfer->plan = plan_for_fetch(url, headers);
  } catch (const std::exception&) {
    transfer->plan.reset();
  }
  if (transfer->plan) {
    transfer->plan->cancel = std::move(cancel);
    transfer->plan->transfer_class = std::move(transfer_class);
  }
  start(std::move(transfer));
}

// libcurl keeps no connection that was only connected, so the spare carries one request that
// asks for nothing: a HEAD of the origin's root with the headers the download's own fetch
// carries there (the Authorization value too: every request after a login carries it), whose
// answer does not matter. Beside two idle connections there is a spare already (the one an
// earlier download opened and did not need, say); with none, the download's request opens the
// origin's first connection itself, and a spare beside it would make two new connections for
// one request.
void networking::open_spare_connection(const std::string& url) {
  try {
    const std::optional<std::string> origin = net::url_origin(url);
    if (!origin || settings_->connections->idle_count(*origin) != kIdleForTheNextRequest) {
      return;
    }
    net::TransferPlan plan;
    plan.url = *origin + "/";
    plan.method = "HEAD";
    plan.headers = fixed_headers();
    plan.authorization = authorization();
    if (plan.authorization && !is_safe_header_text(*plan.authorization)) {
      return;  // the download's own fetch cannot go out either
    }
    plan.new_connection = true;
    std::unique_ptr<net::Transfer> transfer = new_transfer(nullptr, nullptr);
    transfer->plan = std::move(plan);
    loop_->start(std::move(transfer));
  } catch (const std::exception&) {
    // Without memory for the exchange there is no spare: requests open connections as before.
  }
}

void networking::cancel_all() {
  cancelled_all_->raise();
  settings_->connections->drop();
}

void networking::drop_connections() {
  settings_->connections->drop();
}

std::optional<net::TransferPlan> networking::plan_for(const ApiRequest& request) const {
  const char* method = api_method_name(request.method());
  if (method == nullptr) {
    return std::nullopt;
  }
  net::TransferPlan plan;
  plan.url = base_url_ + request.path();
  plan.headers = fixed_headers();
  for (const auto& [name, value] : request.headers()) {
    if (!is_valid_header(name, value)) {
      return std::nullopt;
    }
    plan.headers.emplace_back(name, value);
  }
  plan.authorization = authorization();
  if (plan.authorization && !is_safe_header_text(*plan.authorization)) {
    return std::nullopt;
  }
  if (request.body()) {
    // A JSON body makes the request a POST whatever its method, and replaces its parameters.
    plan.method = "POST";
    plan.body = *request.body();
    plan.content_type = "application/json";
    return plan;
  }
  plan.method = method;
  const int32_t code = request.method();
  if (code == kApiGet || code == kApiDelete) {
    if (!request.parameters().empty()) {
      plan.url = net::append_query(
          std::move(plan.url),
          net::encode_parameters(request.parameters(), net::SpaceEncoding::kPercent));
    }
  } else {
    plan.body = net::encode_parameters(request.parameters(), net::SpaceEncoding::kPlus);
    plan.content_type = "application/x-www-form-urlencoded";
  }
  return plan;
}

std::optional<net::TransferPlan> networking::plan_for_fetch(const std::string& url,
                                                            const NameValueList& headers) const {
  if (url.empty()) {
    return std::nullopt;
  }
  net::TransferPlan plan;
  plan.url = url;
  plan.method = "GET";
  plan.headers = fixed_headers();
  for (const auto& [name, value] : headers) {
    if (!is_valid_header(name, value)) {
      return std::nullopt;
    }
    plan.headers.emplace_back(name, value);
  }
  plan.authorization = authorization();
  if (plan.authorization && !is_safe_header_text(*plan.authorization)) {
    return std::nullopt;
  }
  plan.streamed = true;
  return plan;
}

std::unique_ptr<net::Transfer> networking::new_transfer(ApiCallback callback, void* context) const {
  auto transfer = std::make_unique<net::Transfer>();
  transfer->settings = settings_;
  transfer->callback = callback;
  transfer->context = context;
  return transfer;
}

void networking::start(std::unique_ptr<net::Transfer> transfer) const {
  loop_->start(std::move(transfer));
}

}  // namespace crateway
