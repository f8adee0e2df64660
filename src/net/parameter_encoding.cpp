// Parameter encoding for query strings and form bodies (see parameter_encoding.h).
#include "net/parameter_encoding.h"

namespace crateway::net {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text, SpaceEncoding spaces) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char character : text) {
    // Plain char may be signed: without the cast a byte from 0x80 up could be negative, and c >> 4
    // would index before kHex.
    const auto c = static_cast<unsigned char>(character);
    if (is_unreserved(c)) {
      encoded += character;
    } else if (c == ' ' && spaces == SpaceEncoding::kPlus) {
      encoded += '+';
    } else {
      // The byte 0xC3 becomes %C3: its high four bits pick C, its low four pick 3.
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

std::string encode_parameters(const NameValueList& parameters, SpaceEncoding spaces) {
  std::string encoded;
  for (const auto& [name, value] : parameters) {
    // Each pair adds at least its "=", so encoded is empty only before the first pair, even when
    // names and values are empty.
    if (!encoded.empty()) {
      encoded += '&';
    }
    encoded += percent_encode(name, spaces);
    encoded += '=';
    encoded += percent_encode(value, spaces);
  }
  return encoded;
}

std::string append_query(std::string url, std::string_view query) {
  const size_t question_mark = url.find('?');
  // With query "b=2", "/p" becomes "/p?b=2" and "/p?a=1" becomes "/p?a=1&b=2"; "/p?" and "/p?a=1&"
  // already end in a separator.
  if (question_mark == std::string::npos) {
    url += '?';
  } else if (question_mark + 1 != url.size() && url.back() != '&') {
    url += '&';
  }
  url += query;
  return url;
}

}  // namespace crateway::net
