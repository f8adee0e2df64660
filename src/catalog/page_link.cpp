// link_within_base (see page_link.h).
#include "catalog/page_link.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

namespace crateway {
namespace {

// The parts of an absolute URL that decide whose it is, and where its path lies in it.
struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  uint32_t port = 0;
  size_t path_start = 0;
  size_t path_end = 0;  // where the query or fragment begins, or the end
};

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 can be.
std::string lower_case(std::string_view text) {
  std::string lowered(text);
  for (char& character : lowered) {
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  return lowered;
}

// A scheme other than these two has no port to fall back on, so its URL yields an origin only when
// it names the port.
std::optional<uint32_t> default_port(const std::string& scheme) {
  if (scheme == "https") {
    return 443;
  }
  if (scheme == "http") {
    return 80;
  }
  return std::nullopt;
}

// Empty text stands for both "h" and "h:", and takes the scheme's port.
std::optional<uint32_t> read_port(std::string_view text, const std::string& scheme) {
  if (text.empty()) {
    return default_port(scheme);
  }
  uint32_t port = 0;
  for (const char character : text) {
    if (character < '0' || character > '9') {
      return std::nullopt;
    }
    port = port * 10 + static_cast<uint32_t>(character - '0');
    // Checked after each digit, so the next multiplication starts from at most 65535 and cannot
    // overflow, however long the text.
    if (port > 65535) {
      return std::nullopt;
    }
  }
  return port;
}

// Nothing for a text that is not an absolute URL with a host, or that carries credentials
// (which the service's own links never do).
std::optional<UrlOrigin> origin_of(std::string_view url) {
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return std::nullopt;
  }
  UrlOrigin origin;
  origin.scheme = lower_case(url.substr(0, separator));
  const size_t authority_start = separator + 3;
  size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) {
    authority_end = url.size();
  }
  const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  // Only the authority is searched, so an '@' in the path or query does no harm.
  if (authority.find('@') != std::string_view::npos) {
    return std::nullopt;
  }
  // A bracketed IPv6 address holds colons of its own.
  size_t host_end = authority.find(':');
  if (!authority.empty() && authority.front() == '[') {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) {
      return std::nullopt;
    }
    // Past the bracket, so the host keeps both: "[::1]:8080" gives host_end 5, host "[::1]" and
    // port text "8080".
    ++host_end;
    if (host_end < authority.size() && authority[host_end] != ':') {
      return std::nullopt;
    }
  }
  // Without a colon host_end is npos: substr then takes the whole authority, and the test below
  // passes an empty port text.
  const std::string_view host = authority.substr(0, host_end);
  const std::optional<uint32_t> port =
      read_port(host_end < authority.size() ? authority.substr(host_end + 1) : std::string_view(),
                origin.scheme);
  if (host.empty() || !port) {
    return std::nullopt;
  }
  origin.host = lower_case(host);
  origin.port = *port;
  origin.path_start = authority_end;
  // When a '?' or '#' ends the authority, or nothing follows it, path_start equals path_end and
  // the path is empty.
  origin.path_end = url.find_first_of("?#", authority_end);
  if (origin.path_end == std::string_view::npos) {
    origin.path_end = url.size();
  }
  return origin;
}

}  // namespace

// The result points into url itself, so it lives only as long as that text.
const char* link_within_base(const char* url, const std::string& base_url) {
  if (url == nullptr) {
    return nullptr;
  }
  const std::string_view link(url);
  const std::optional<UrlOrigin> link_origin = origin_of(link);
  const std::optional<UrlOrigin> base_origin = origin_of(base_url);
  if (!link_origin || !base_origin || link_origin->scheme != base_origin->scheme ||
      link_origin->host != base_origin->host || link_origin->port != base_origin->port) {
    return url;
  }
  std::string_view base_path(base_url);
  base_path =
      base_path.substr(base_origin->path_start, base_origin->path_end - base_origin->path_start);
  if (!base_path.empty() && base_path.back() == '/') {
    base_path.remove_suffix(1);
  }
  const std::string_view link_path =
      link.substr(link_origin->path_start, link_origin->path_end - link_origin->path_start);
  // Unlike scheme and host, the path is compared with letter case; a link path shorter than the
  // base path fails here too.
  if (link_path.substr(0, base_path.size()) != base_path) {
    return url;
  }
  const size_t rest = link_origin->path_start + base_path.size();
  if (rest < link_origin->path_end && link[rest] != '/') {
    return url;
  }
  return url + rest;
}

}  // namespace crateway
