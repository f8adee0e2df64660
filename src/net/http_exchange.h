// The contract between the request layer and the HTTPS client underneath it. One exchange is one
// request and its answer, with no redirection followed, over a connection kept from an earlier
// exchange to the same origin or a new one: a LoopTransfer builds exchanges and walks
// redirections, a CurlExchange (curl_exchange.h) carries them out. Exchanges, sinks and outcomes
// are used on the transfer loop's thread only; the settings are shared by every request of a
// layer.
#ifndef CRATEWAY_NET_HTTP_EXCHANGE_H
#define CRATEWAY_NET_HTTP_EXCHANGE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/cancel_signal.h"
#include "net/name_value_list.h"

namespace crateway::net {

struct HttpExchange {
  std::string url;
  std::string method;               // "GET", "HEAD", "POST", "PUT", "PATCH" or "DELETE"
  NameValueList headers;            // sent in this order, right after Host
  std::optional<std::string> body;  // sent with its Content-Length when present
  // An API call's overall limit: past this moment the exchange fails as timed out.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool stall_rule = false;  // a download, held to the stall rule of the settings
  // Goes out on a connection of its own, opened beside the kept ones, which the pool keeps
  // afterwards like any other.
  bool new_connection = false;
};

class ConnectionPool;
class TrustStore;

// What every exchange of a request layer shares; fixed at its construction.
struct TransportSettings {
  std::shared_ptr<TrustStore> trust;  // shared by the layer's connections
  // The layer's kept connections; every exchange borrows one and gives it back when it is done.
  std::shared_ptr<ConnectionPool> connections;
  long receive_timeout_seconds = 60;
  long api_time_limit_ms = 30000;
  // Fewer than stall_bytes of body within stall_window_ms fails a download as timed out.
  long stall_bytes = 16384;
  long stall_window_ms = 20000;
  CancelSignalRef stopping;  // the layer's own signal: raised, it ends every exchange
};

// What a sink does with a piece of body it is offered.
enum class BodyTake {
  taken,   // consumed; the next piece may follow
  paused,  // not consumed: the receive pauses until the exchange is resumed, then offers it again
  stop,    // ends the exchange at once
};

// Receives the answer of an exchange while it arrives, on the loop thread.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // The final head of the answer (interim 1xx heads are skipped); content_length is -1 when the
  // answer has none. Returns whether the body is wanted; an unwanted body is not read.
  virtual bool on_answer_head(int32_t status, int64_t content_length,
                              const NameValueList& headers) = 0;
  // The next piece of a wanted body.
  virtual BodyTake on_body(const char* data, size_t size) = 0;
};

struct ExchangeOutcome {
  // A transport code when no usable answer arrived (kTransportCanceled when a cancel signal
  // ended the exchange), else 0.
  int32_t transport_code = 0;
  bool ended_by_sink = false;  // the sink's on_body returned false
  int32_t status = 0;          // HTTP status of the answer
  NameValueList headers;       // headers of the answer
};

// "scheme://host:port" of an absolute URL (lower case, default port filled in), or nothing when
// url cannot be parsed.
std::optional<std::string> url_origin(const std::string& url);

// The absolute URL that a Location value names, relative to the URL that was asked for, or
// nothing when it cannot be resolved.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

}  // namespace crateway::net

#endif  // CRATEWAY_NET_HTTP_EXCHANGE_H
