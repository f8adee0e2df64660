// ApiRequest: what a caller asks the request layer to send to the service. The client core, the
// track loader and the play-event upload build one, hand it to INetworking::send and destroy it
// right after: the layer copies what it needs, so the request belongs to one thread at a time and
// has no lock.
#ifndef CRATEWAY_NET_API_REQUEST_H
#define CRATEWAY_NET_API_REQUEST_H

#include <cstdint>
#include <optional>
#include <string>

#include "net/name_value_list.h"

namespace crateway {

// Method codes of a request; other values are refused by the layer.
enum ApiMethod : int32_t {
  kApiGet = 0,
  kApiPost = 1,
  kApiPut = 2,
  kApiPatch = 3,
  kApiDelete = 4,
};

// The method name for a method code, or null for a code outside 0..4.
const char* api_method_name(int32_t method);

class ApiRequest {
 public:
  // path is appended to the API base URL as it is: it starts with "/" and may carry a query.
  explicit ApiRequest(std::string path);

  void add_parameter(std::string name, std::string value);
  void add_header(std::string name, std::string value);
  void set_method(int32_t method) { method_ = method; }

  // Takes body over as the request's JSON text, replacing a previous one. A body makes the
  // request a POST; std::nullopt removes the body and leaves the method as it is.
  void set_body(std::optional<std::string> body);

  const std::string& path() const { return path_; }
  int32_t method() const { return method_; }
  const NameValueList& parameters() const { return parameters_; }
  const NameValueList& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }

 private:
  std::string path_;
  int32_t method_ = kApiGet;
  NameValueList parameters_;
  NameValueList headers_;
  std::optional<std::string> body_;
};

}  // namespace crateway

#endif  // CRATEWAY_NET_API_REQUEST_H
