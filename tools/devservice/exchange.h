// Exchange: one request and the answer being built for it, as the endpoints see it: the parsed
// request of httplib, the record of what came off the wire, the user of a checked bearer token,
// and the ways the service answers (JSON, text, error objects). Lives on the answer thread of
// its connection for the duration of one request; no lock.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_EXCHANGE_H
#define CRATEWAY_TOOLS_DEVSERVICE_EXCHANGE_H

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cjson_ptr.h"
#include "dev_service.h"
#include "form_parameters.h"

namespace crateway::devservice {

class Exchange {
 public:
  // The parameters are those of the query followed by those of a form body.
  Exchange(const httplib::Request& request, httplib::Response& response,
           const ReceivedRequest& received);

  const httplib::Request& request() const { return request_; }
  httplib::Response& response() { return response_; }
  const ReceivedRequest& received() const { return received_; }

  // "https://" and the Host the client used, for the absolute URLs of an answer.
  std::string origin() const;

  // The first query or form parameter of that name, decoded; "" when absent.
  std::string param(const std::string& name) const;
  bool has_param(const std::string& name) const;
  const Parameters& parameters() const { return parameters_; }
  std::string header(const std::string& name) const;

  // The user of the bearer token, set by the router for routes that need one.
  std::optional<int64_t> user_id;

  // A null value (cJSON out of memory) answers 500.
  void answer_json(int status, const cJSON* value);
  void answer_text(int status, const std::string& text, const char* content_type = "text/plain");
  // {"detail": text}, the shape of the service's error answers.
  void answer_detail(int status, const std::string& text);
  // {"error": code}, the shape of OAuth2 error answers.
  void answer_oauth_error(const std::string& code);

  // Tells sink the count of every run of this answer's body bytes that leaves (on the
  // connection's thread); nothing for requests that came from elsewhere.
  void count_sent_body(std::function<void(int64_t bytes)> sink);

 private:
  const httplib::Request& request_;
  httplib::Response& response_;
  const ReceivedRequest& received_;
  Parameters parameters_;
};

// The decimal integer that text spells in full, or nothing.
std::optional<int64_t> parse_integer(const std::string& text);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_EXCHANGE_H
