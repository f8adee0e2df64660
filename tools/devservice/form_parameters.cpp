// parse_form_parameters and encode_query_value: see form_parameters.h.
#include "form_parameters.h"

namespace crateway::devservice {
namespace {

// Splits parameter texts into decoded pairs and encodes single values. Splitting comes before
// decoding, so an encoded "%26" or "%3D" ends up inside a name or value instead of dividing it.
// What encode_query_value writes, decode turns back into the same bytes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// A '%' not followed by two hex digits stays as it is.
std::string decode(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

Parameters parse_form_parameters(std::string_view text) {
  Parameters parameters;
  while (!text.empty()) {
    const size_t end = text.find('&');
    const std::string_view piece = text.substr(0, end);
    // The last piece has no '&'; npos + 1 would wrap to 0, remove nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (piece.empty()) {
      continue;
    }
    // Only the first '=' divides: "u=x?a=b" gives the name "u" and the value "x?a=b".
    const size_t equals = piece.find('=');
    parameters.emplace_back(
        decode(piece.substr(0, equals)),
        equals == std::string_view::npos ? std::string() : decode(piece.substr(equals + 1)));
  }
  return parameters;
}

std::string encode_query_value(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // char may be signed, and a byte such as 0xC3 would then give a negative index into kDigits;
    // as unsigned it becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 15];
    }
  }
  return encoded;
}

}  // namespace crateway::devservice
