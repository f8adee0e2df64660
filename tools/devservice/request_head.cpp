// parse_request_head: see request_head.h.
#include "request_head.h"

#include <string>

namespace crateway::devservice {
namespace {

// Reads a request head through views of the caller's text and copies only the pieces that go into
// the ReceivedRequest. take_line moves the view forward line by line: the first line goes to
// parse_request_line, the rest are headers until an empty line. Nothing is decoded, and headers
// keep their order and repeats.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The next line of text without its line break; text moves past it.
std::string_view take_line(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  // Without a line break the rest is the line and text becomes empty; npos + 1 would wrap to 0,
  // and the caller's loop would never end.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

void parse_request_line(std::string_view line, ReceivedRequest& request) {
  const size_t method_end = line.find(' ');
  if (method_end == std::string_view::npos) {
    return;
  }
  request.method = std::string(line.substr(0, method_end));
  std::string_view target = line.substr(method_end + 1);
  // "GET /a?b=1 HTTP/1.1" gives path "/a" and query "b=1". With no version after the target, find
  // gives npos and substr keeps everything.
  target = target.substr(0, target.find(' '));
  const size_t query_start = target.find('?');
  request.path = std::string(target.substr(0, query_start));
  if (query_start != std::string_view::npos) {
    request.query = std::string(target.substr(query_start + 1));
  }
}

}  // namespace

ReceivedRequest parse_request_head(std::string_view head) {
  ReceivedRequest request;
  parse_request_line(take_line(head), request);
  while (!head.empty()) {
    const std::string_view line = take_line(head);
    if (line.empty()) {
      break;
    }
    // Only the first colon splits, so "Host: localhost:8080" keeps its port in the value.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      continue;
    }
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

}  // namespace crateway::devservice
