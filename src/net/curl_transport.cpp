// The HTTPS client under the request layer, over libcurl with OpenSSL: CurlExchange carries out
// one exchange (one request and its answer, no redirection followed) over a connection borrowed
// from the layer's ConnectionPool, driven through libcurl's socket interface by the transfer
// loop; url_origin and resolve_location parse URLs for the loop's transfers. With
// connection_pool.cpp and session_share.cpp, the only code that talks to libcurl. Everything
// here runs on the loop thread, each exchange on the handles it borrowed; the pool and the
// layer's TrustStore, which other threads use too, lock themselves.
//
// Time rules, in real time as libcurl's own: every exchange fails after receive_timeout_seconds
// without a byte (connecting included), and an API call also at its deadline. The stall rule of
// downloads and the cancel signals are the loop's.
//
// Kept connections: libcurl checks that an idle connection is still open before it reuses it,
// and when a reused connection dies before the first byte of the answer it sends the request
// again on a new one, whatever the method. That is safe for GET, PUT and DELETE, which may be
// sent once more; any other request could then reach the server twice (a token grant that
// rotates its refresh token, a play event), so it is never sent a second time: it fails as a
// socket error instead, and reuses only a connection that answered within moments (see
// ConnectionPool::kRecentMs), which no server closes for idleness while it is on its way.
//
// Safety settings on every exchange: peer and host verification on, the system's CA certificates
// plus an optional extra CA file (TrustStore), https only, no proxy from the environment, and no
// signals: libcurl neither installs handlers nor raises SIGALRM (CURLOPT_NOSIGNAL), and SIGPIPE
// is blocked on the loop thread, where connections are written, so a server that hangs up cannot
// end the host.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <new>
#include <string_view>

#include <curl/curl.h>

#include "net/connection_pool.h"
#include "net/curl_exchange.h"
#include "net/http_exchange.h"
#include "net/sigpipe_block.h"
#include "net/transport_code.h"
#include "net/trust_store.h"

namespace crateway::net {

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What libcurl's callbacks of one exchange work on.
struct ExchangeState {
  ExchangeState(ConnectionPool::Lease borrowed, AnswerSink& answer_sink, int allowed)
      : lease(std::move(borrowed)),
        handle(lease.easy()),
        sink(answer_sink),
        sends_allowed(allowed) {}

  ConnectionPool::Lease lease;
  CURL* handle;
  AnswerSink& sink;
  int sends_allowed;  // how often the request may go out: twice when sending again is harmless
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  ExchangeOutcome outcome;
  int sends = 0;
  bool resend_refused = false;  // the reused connection died and the request must not go again
  bool head_complete = false;
  bool body_wanted = false;
  bool body_refused = false;     // the head's status makes its body worthless; not read
  bool callback_failed = false;  // an exception left a callback
  bool paused = false;           // the sink paused the receive
  int64_t body_bytes = 0;        // of the body, as the sink took them
};

namespace {

// A large receive buffer keeps the per-block overhead of fast downloads low; libcurl still hands
// over whatever has arrived without waiting for the buffer to fill.
constexpr long kReceiveBufferBytes = 512 * 1024;
using SteadyClock = std::chrono::steady_clock;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Gives a new TLS context the layer's trust store, in place of the one that libcurl would parse
// from the system bundle for every connection; the store is given libcurl's own system bundle.
CURLcode use_trust_store(CURL* handle, void* ssl_context, void* trust_store) {
  char* system_bundle = nullptr;
  char* system_folder = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_bundle);
  curl_easy_getinfo(handle, CURLINFO_CAPATH, &system_folder);
  const bool installed =
      static_cast<TrustStore*>(trust_store)
          ->install(static_cast<SSL_CTX*>(ssl_context), system_bundle, system_folder);
  return installed ? CURLE_OK : CURLE_OUT_OF_MEMORY;
}

std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The status of "HTTP/<version> <three digits>[ <reason>]", or 0 for a line that has none: a
// status cut short ("HTTP/1.1 20") or with more digits must not pass for another code.
int32_t parse_status_line(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) {
    return 0;
  }
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  int32_t status = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (!is_digit(line[i])) {
      return 0;
    }
    status = status * 10 + (line[i] - '0');
  }
  if (line.size() > space + 4 && is_digit(line[space + 4])) {
    return 0;
  }
  return status >= 100 ? status : 0;
}

void on_head_complete(ExchangeState& state) {
  const int32_t status = state.outcome.status;
  if (status == 0) {
    // No status line that can be read: the body is not read and the exchange ends as an
    // invalid response.
    state.head_complete = true;
    return;
  }
  if (status >= 100 && status <= 199) {
    state.outcome.status = 0;  // an interim answer; the real one follows
    state.outcome.headers.clear();
    return;
  }
  state.head_complete = true;
  curl_off_t content_length = -1;
  if (curl_easy_getinfo(state.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length) !=
      CURLE_OK) {
    content_length = -1;
  }
  state.body_wanted = state.sink.on_answer_head(status, content_length, state.outcome.headers);
}

void take_header_line(ExchangeState& state, std::string_view raw) {
  if (state.head_complete) {
    return;  // trailers of a chunked body
  }
  const std::string_view line = trim(raw);
  if (line.empty()) {
    on_head_complete(state);
  } else if (line.rfind("HTTP/", 0) == 0) {
    state.outcome.status = parse_status_line(line);
    state.outcome.headers.clear();
  } else if ((raw.front() == ' ' || raw.front() == '\t') && !state.outcome.headers.empty()) {
    auto& value = state.outcome.headers.back().second;  // obsolete line folding
    value += ' ';
    value += line;
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    state.outcome.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
  }
}

size_t on_header(char* buffer, size_t size, size_t count, void* user_data) {
  auto& state = *static_cast<ExchangeState*>(user_data);
  const size_t bytes = size * count;
  try {
    if (bytes > 0) {
      take_header_line(state, std::string_view(buffer, bytes));
    }
    return bytes;
  } catch (...) {
    state.callback_failed = true;
    return 0;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user_data) {
  auto& state = *static_cast<ExchangeState*>(user_data);
  const size_t bytes = size * count;
  if (!state.head_complete || !state.body_wanted) {
    state.body_refused = true;
    return 0;
  }
  try {
    switch (state.sink.on_body(data, bytes)) {
      case BodyTake::taken:
        state.body_bytes += static_cast<int64_t>(bytes);
        return bytes;
      case BodyTake::paused:
        state.paused = true;
        return CURL_WRITEFUNC_PAUSE;
      case BodyTake::stop:
        break;
    }
    state.outcome.ended_by_sink = true;
    return 0;
  } catch (...) {
    state.callback_failed = true;
    return 0;
  }
}

// Called by libcurl right before the request goes out on a connection, the first time and again
// each time it sends the request anew after a reused connection died.
int on_sending(void* user_data, char*, char*, int, int) {
  auto& state = *static_cast<ExchangeState*>(user_data);
  if (++state.sends > state.sends_allowed) {
    state.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

int32_t transport_code_for(CURLcode result) {
  switch (result) {
    case CURLE_OUT_OF_MEMORY:
      return kTransportOutOfMemory;
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_FILE_COULDNT_READ_FILE:
    case CURLE_SSL_CACERT_BADFILE:
      return kTransportFileError;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_TOO_MANY_REDIRECTS:
      return kTransportInvalidResponse;
    case CURLE_ABORTED_BY_CALLBACK:
      return kTransportCanceled;
    default:
      return kTransportSocketError;  // connection, TLS, time-out, send and receive failures
  }
}

// The header list in libcurl's form. libcurl's own Accept header is left out unless the request
// names one, and so is "Expect: 100-continue", which would stall bodies for a round trip.
std::unique_ptr<curl_slist, HeaderListDeleter> header_list(const NameValueList& headers) {
  std::unique_ptr<curl_slist, HeaderListDeleter> list;
  bool has_accept = false;
  const auto append = [&list](const std::string& line) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) {
      throw std::bad_alloc();
    }
    list.release();
    list.reset(extended);
  };
  for (const auto& [name, value] : headers) {
    has_accept = has_accept || strcasecmp(name.c_str(), "Accept") == 0;
    // "Name:" with nothing after it would remove a header; "Name;" sends it empty.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_accept) {
    append("Accept:");
  }
  append("Expect:");
  return list;
}

class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : handle_(handle) {}
  template <typename Value>
  void set(CURLoption option, Value value) {
    const CURLcode result = curl_easy_setopt(handle_, option, value);
    if (first_error_ == CURLE_OK) {
      first_error_ = result;
    }
  }
  CURLcode first_error() const { return first_error_; }

 private:
  CURL* handle_;
  CURLcode first_error_ = CURLE_OK;
};

CURLcode configure(CURL* handle, const HttpExchange& exchange, const TransportSettings& settings,
                   curl_slist* headers, ExchangeState& state) {
  OptionSetter options(handle);
  options.set(CURLOPT_URL, exchange.url.c_str());
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_PROTOCOLS_STR, "https");
  options.set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  options.set(CURLOPT_FOLLOWLOCATION, 0L);
  options.set(CURLOPT_PROXY, "");  // no proxy from the environment: configuration is explicit
  options.set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, 2L);
  options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));  // the trust store instead
  options.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  options.set(CURLOPT_SSL_CTX_FUNCTION, use_trust_store);
  options.set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(settings.trust.get()));
  // HTTP/2 would pay off by carrying the requests of several threads over one connection at
  // once, which libcurl cannot do across threads; one request at a time per connection is what
  // HTTP/1.1 gives already.
  options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // libcurl's own check on its real clock, beside the pool's on the process clock.
  options.set(CURLOPT_MAXAGE_CONN, static_cast<long>(ConnectionPool::kIdleLimitMs / 1000));
  options.set(CURLOPT_PREREQFUNCTION, on_sending);
  options.set(CURLOPT_PREREQDATA, static_cast<void*>(&state));
  options.set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  options.set(CURLOPT_CONNECTTIMEOUT, settings.receive_timeout_seconds);
  options.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  options.set(CURLOPT_LOW_SPEED_TIME, settings.receive_timeout_seconds);
  if (exchange.deadline) {
    // Rounded up: a limit cut to the millisecond below would end the call before its deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*exchange.deadline - SteadyClock::now());
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left.count(), 1)));
  }
  options.set(CURLOPT_HTTPHEADER, headers);
  options.set(CURLOPT_HEADERFUNCTION, on_header);
  options.set(CURLOPT_HEADERDATA, static_cast<void*>(&state));
  options.set(CURLOPT_WRITEFUNCTION, on_body);
  options.set(CURLOPT_WRITEDATA, static_cast<void*>(&state));
  if (exchange.method == "GET") {
    options.set(CURLOPT_HTTPGET, 1L);
  } else if (exchange.method == "HEAD") {
    options.set(CURLOPT_NOBODY, 1L);  // so that libcurl waits for no body
  } else if (exchange.method != "POST") {
    options.set(CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  }
  if (exchange.body) {
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
    options.set(CURLOPT_POSTFIELDS, exchange.body->c_str());
  }
  return options.first_error();
}

std::unique_ptr<CURLU, UrlDeleter> parsed_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return nullptr;
  }
  return parsed;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  const CurlText owned(text);
  return std::string(owned.get());
}

// Whether sending the request a second time leaves the server as sending it once would.
bool may_be_sent_again(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE";
}

// Whether the connection is back where a new request can start: the whole answer read, and
// nothing ended the exchange early.
bool answer_read_to_its_end(CURLcode result, const ExchangeState& state) {
  return result == CURLE_OK && !state.callback_failed && !state.outcome.ended_by_sink &&
         !state.body_refused && state.head_complete && state.outcome.status != 0;
}

}  // namespace

std::unique_ptr<CurlExchange> CurlExchange::start(const HttpExchange& exchange,
                                                  const TransportSettings& settings,
                                                  AnswerSink& sink, ExchangeOutcome& failed) {
  failed = ExchangeOutcome{};
  if (exchange.deadline && SteadyClock::now() >= *exchange.deadline) {
    failed.transport_code = transport_code_for(CURLE_OPERATION_TIMEDOUT);
    return nullptr;
  }
  failed.transport_code = kTransportOutOfMemory;
  const bool idempotent = may_be_sent_again(exchange.method);
  // A URL without an origin is left to libcurl to refuse, on a slot that is then closed.
  ConnectionPool::Reuse reuse =
      idempotent ? ConnectionPool::Reuse::any : ConnectionPool::Reuse::recent_only;
  if (exchange.new_connection) {
    reuse = ConnectionPool::Reuse::none;
  }
  ConnectionPool::Lease lease =
      settings.connections->borrow(url_origin(exchange.url).value_or(""), reuse);
  if (!lease) {
    return nullptr;
  }
  std::unique_ptr<CurlExchange> made(new CurlExchange());
  made->state_ = std::make_unique<ExchangeState>(std::move(lease), sink, idempotent ? 2 : 1);
  ExchangeState& state = *made->state_;
  state.headers = header_list(exchange.headers);
  CURLM* multi = state.lease.multi();
  if (configure(state.handle, exchange, settings, state.headers.get(), state) != CURLE_OK ||
      curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &CurlExchange::on_socket) != CURLM_OK ||
      curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, static_cast<void*>(made.get())) != CURLM_OK ||
      curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &CurlExchange::on_timer) != CURLM_OK ||
      curl_multi_setopt(multi, CURLMOPT_TIMERDATA, static_cast<void*>(made.get())) != CURLM_OK ||
      curl_multi_add_handle(multi, state.handle) != CURLM_OK) {
    return nullptr;
  }
  made->added_ = true;
  return made;
}

CurlExchange::~CurlExchange() {
  if (!state_) {
    return;
  }
  CURLM* multi = state_->lease.multi();
  if (added_) {
    curl_multi_remove_handle(multi, state_->handle);
  }
  // The slot may live on in the pool: libcurl must not call back into a gone exchange.
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
}

int CurlExchange::on_socket(void*, int socket, int what, void* self, void*) {
  auto& exchange = *static_cast<CurlExchange*>(self);
  if (what == CURL_POLL_REMOVE) {
    exchange.sockets_.erase(socket);
    return 0;
  }
  short events = 0;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) {
    events |= POLLIN;
  }
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) {
    events |= POLLOUT;
  }
  try {
    exchange.sockets_[socket] = events;
  } catch (...) {
    return -1;  // libcurl then fails the transfer
  }
  return 0;
}

int CurlExchange::on_timer(void*, long timeout_ms, void* self) {
  auto& exchange = *static_cast<CurlExchange*>(self);
  if (timeout_ms < 0) {
    exchange.timer_.reset();
  } else {
    exchange.timer_ = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

void CurlExchange::add_sockets(std::vector<pollfd>& fds) const {
  for (const auto& [socket, events] : sockets_) {
    fds.push_back(pollfd{socket, events, 0});
  }
}

void CurlExchange::act_on_socket(int fd, short revents) {
  if (done_) {
    return;
  }
  int mask = 0;
  if ((revents & (POLLIN | POLLHUP)) != 0) {
    mask |= CURL_CSELECT_IN;
  }
  if ((revents & POLLOUT) != 0) {
    mask |= CURL_CSELECT_OUT;
  }
  if ((revents & (POLLERR | POLLNVAL)) != 0) {
    mask |= CURL_CSELECT_ERR;
  }
  int running = 0;
  curl_multi_socket_action(state_->lease.multi(), fd, mask, &running);
  read_messages();
}

void CurlExchange::act_on_timer_if_due(TimePoint now) {
  if (done_ || !timer_ || *timer_ > now) {
    return;
  }
  timer_.reset();  // libcurl sets the next one while it acts
  int running = 0;
  curl_multi_socket_action(state_->lease.multi(), CURL_SOCKET_TIMEOUT, 0, &running);
  read_messages();
}

void CurlExchange::read_messages() {
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(state_->lease.multi(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == state_->handle) {
      done_ = true;
      result_ = message->data.result;
    }
  }
}

bool CurlExchange::receive_paused() const {
  return state_->paused;
}

void CurlExchange::resume() {
  if (!state_->paused || done_) {
    return;
  }
  state_->paused = false;
  // libcurl offers the held piece again from inside this call, and asks for its timer to run
  // the transfer on.
  if (curl_easy_pause(state_->handle, CURLPAUSE_CONT) != CURLE_OK) {
    state_->callback_failed = true;
  }
  read_messages();
}

int64_t CurlExchange::body_bytes() const {
  return state_->body_bytes;
}

ExchangeOutcome CurlExchange::finish(bool cancelled) {
  ExchangeState& state = *state_;
  const auto result = static_cast<CURLcode>(done_ ? result_ : CURLE_ABORTED_BY_CALLBACK);
  if (!cancelled && done_ && answer_read_to_its_end(result, state)) {
    state.lease.keep();
  }
  ExchangeOutcome failed;
  failed.transport_code = kTransportOutOfMemory;
  ExchangeOutcome outcome = state.callback_failed ? failed : std::move(state.outcome);
  if (!state.callback_failed && !outcome.ended_by_sink) {
    if (cancelled) {
      outcome.transport_code = kTransportCanceled;
    } else if (state.resend_refused) {
      outcome.transport_code = kTransportSocketError;
    } else if (result != CURLE_OK && !state.body_refused) {
      outcome.transport_code = transport_code_for(result);
    } else if (!state.head_complete || outcome.status == 0) {
      outcome.transport_code = kTransportInvalidResponse;
    }
  }
  // The connection goes back to the pool (or closes) here, before the caller makes its final
  // callback, which often starts the next request to the same host at once.
  {
    const SigpipeBlock no_sigpipe;
    if (added_) {
      curl_multi_remove_handle(state.lease.multi(), state.handle);
      added_ = false;
    }
    curl_multi_setopt(state.lease.multi(), CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(state.lease.multi(), CURLMOPT_TIMERFUNCTION, nullptr);
    sockets_.clear();
    timer_.reset();
    state_.reset();
  }
  return outcome;
}

std::optional<std::string> url_origin(const std::string& url) {
  const auto parsed = parsed_url(url);
  if (!parsed) {
    return std::nullopt;
  }
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(parsed.get(), CURLUPART_HOST, 0);
  const auto port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) {
    return std::nullopt;
  }
  std::transform(host->begin(), host->end(), host->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return *scheme + "://" + *host + ":" + *port;
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  const auto parsed = parsed_url(base);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(),
                              CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(parsed.get(), CURLUPART_URL, 0);
}

}  // namespace crateway::net
