// Exchange: see exchange.h.
#include "exchange.h"

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "tls_connection.h"

namespace crateway::devservice {

// Gives endpoints one view of a request and a few uniform ways to answer it. Headers, query and
// form body are read from received_, while request_ supplies the local port and the connection.
// Parameters are parsed once here, query first, so param prefers a query value to a form value of
// the same name. The request, response and record are held by reference and must outlive the
// Exchange.
Exchange::Exchange(const httplib::Request& request, httplib::Response& response,
                   const ReceivedRequest& received)
    : request_(request),
      response_(response),
      received_(received),
      parameters_(parse_form_parameters(received.query)) {
  static constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
  // Compares the beginning only, so "application/x-www-form-urlencoded; charset=utf-8" counts as a
  // form too.
  if (header("Content-Type").compare(0, kFormType.size(), kFormType) == 0) {
    Parameters form = parse_form_parameters(received.body);
    parameters_.insert(parameters_.end(), form.begin(), form.end());
  }
}

std::string Exchange::origin() const {
  std::string host = header("Host");
  if (host.empty()) {
    host = "127.0.0.1:" + std::to_string(request_.local_port);
  }
  return "https://" + host;
}

std::string Exchange::param(const std::string& name) const {
  for (const auto& [parameter, value] : parameters_) {
    if (parameter == name) {
      return value;
    }
  }
  return {};
}

// Tells an absent parameter from an empty one; param returns "" for both.
bool Exchange::has_param(const std::string& name) const {
  for (const auto& parameter : parameters_) {
    if (parameter.first == name) {
      return true;
    }
  }
  return false;
}

std::string Exchange::header(const std::string& name) const {
  for (const auto& [header_name, value] : received_.headers) {
    // HTTP header names are case-insensitive; the first match wins.
    if (strcasecmp(header_name.c_str(), name.c_str()) == 0) {
      return value;
    }
  }
  return {};
}

void Exchange::answer_json(int status, const cJSON* value) {
  const std::string text = value != nullptr ? print_compact(*value) : std::string();
  // Covers a null value and a failed print alike, and answers in plain text so that no further
  // JSON has to be built.
  if (text.empty()) {
    answer_text(500, "out of memory");
    return;
  }
  response_.status = status;
  response_.set_content(text, "application/json");
}

void Exchange::answer_text(int status, const std::string& text, const char* content_type) {
  response_.status = status;
  response_.set_content(text, content_type);
}

void Exchange::answer_detail(int status, const std::string& text) {
  CjsonPtr body(cJSON_CreateObject());
  cJSON_AddStringToObject(body.get(), "detail", text.c_str());
  answer_json(status, body.get());
}

void Exchange::answer_oauth_error(const std::string& code) {
  CjsonPtr body(cJSON_CreateObject());
  cJSON_AddStringToObject(body.get(), "error", code.c_str());
  answer_json(400, body.get());
}

void Exchange::count_sent_body(std::function<void(int64_t bytes)> sink) {
  if (TlsConnection* connection = TlsConnection::of(request_)) {
    connection->report_body_bytes(std::move(sink));
  }
}

std::optional<int64_t> parse_integer(const std::string& text) {
  // INT64_MAX has 19 digits. A larger text of that length, such as 9999999999999999999, passes
  // here but sets errno in strtoll and is refused below.
  if (text.empty() || text.size() > 19) {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The end check refuses trailing text such as "12x"; strtoll itself would accept a leading space
  // or '+'.
  if (errno != 0 || end != text.c_str() + text.size() || text[0] == ' ' || text[0] == '+') {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

}  // namespace crateway::devservice
