// The contract between the request layer and the HTTPS client underneath it. One exchange is one
// request on a fresh connection and its answer, with no redirection followed: the transfer runner
// builds exchanges and walks redirections, curl_transport.cpp carries them out. Everything here
// is used on a request's own thread only.
#ifndef CRATEWAY_NET_HTTP_EXCHANGE_H
#define CRATEWAY_NET_HTTP_EXCHANGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/name_value_list.h"

namespace crateway::net {

struct HttpExchange {
  std::string url;
  std::string method;               // "GET", "POST", "PUT", "PATCH" or "DELETE"
  NameValueList headers;            // sent in this order, right after Host
  std::optional<std::string> body;  // sent with its Content-Length when present
};

class TrustStore;

// What every exchange of a request layer shares; fixed at its construction.
struct TransportSettings {
  std::shared_ptr<TrustStore> trust;  // shared by the layer's connections
  long receive_timeout_seconds = 60;
};

// Receives the answer of an exchange while it arrives.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // The final head of the answer (interim 1xx heads are skipped); content_length is -1 when the
  // answer has none. Returns whether the body is wanted; an unwanted body is not read.
  virtual bool on_answer_head(int32_t status, int64_t content_length,
                              const NameValueList& headers) = 0;
  // The next piece of a wanted body. Returning false ends the exchange at once.
  virtual bool on_body(const char* data, size_t size) = 0;
};

struct ExchangeOutcome {
  int32_t transport_code = 0;  // a transport code when no usable answer arrived, else 0
  bool ended_by_sink = false;  // the sink's on_body returned false
  int32_t status = 0;          // HTTP status of the answer
  NameValueList headers;       // headers of the answer
};

// Carries out one exchange on the calling thread, feeding the answer to sink.
ExchangeOutcome perform_exchange(const HttpExchange& exchange, const TransportSettings& settings,
                                 AnswerSink& sink);

// "scheme://host:port" of an absolute URL (lower case, default port filled in), or nothing when
// url cannot be parsed.
std::optional<std::string> url_origin(const std::string& url);

// The absolute URL that a Location value names, relative to the URL that was asked for, or
// nothing when it cannot be resolved.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

}  // namespace crateway::net

#endif  // CRATEWAY_NET_HTTP_EXCHANGE_H
