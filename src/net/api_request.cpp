// ApiRequest: a request description owned by one caller at a time (see api_request.h).
#include "net/api_request.h"

#include <utility>

namespace crateway {

// Callers must check for null before using the result as a string.
const char* api_method_name(int32_t method) {
  switch (method) {
    case kApiGet:
      return "GET";
    case kApiPost:
      return "POST";
    case kApiPut:
      return "PUT";
    case kApiPatch:
      return "PATCH";
    case kApiDelete:
      return "DELETE";
    default:
      return nullptr;
  }
}

ApiRequest::ApiRequest(std::string path) : path_(std::move(path)) {}

// Appends without looking for the name, so a repeated name is kept twice, in the order added.
void ApiRequest::add_parameter(std::string name, std::string value) {
  parameters_.emplace_back(std::move(name), std::move(value));
}

void ApiRequest::add_header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
}

// An empty string still counts as a body. To send one with PUT or PATCH, call set_method after
// this, because a body overwrites the method.
void ApiRequest::set_body(std::optional<std::string> body) {
  body_ = std::move(body);
  if (body_) {
    method_ = kApiPost;
  }
}

}  // namespace crateway
