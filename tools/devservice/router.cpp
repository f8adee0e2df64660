// Router: see router.h.
#include "router.h"

#include <utility>

#include "token_authority.h"

namespace crateway::devservice {

// Finds the route for a path by trying patterns in the order they were added and runs the first
// whose path and method both fit. match_path eats pattern and path from the front together and
// needs both used up. dispatch notes whether a pattern fitted, to tell 405 from 404, and checks
// the token only once the method fits too, so a wrong method gets 405 even without a token.
bool match_path(std::string_view pattern, std::string_view path, std::vector<int64_t>& numbers) {
  static constexpr std::string_view kNumber = "{}";
  static constexpr size_t kMaxDigits = 18;  // always fits in 64 bits
  numbers.clear();
  while (!pattern.empty()) {
    if (pattern.substr(0, kNumber.size()) == kNumber) {
      size_t digits = 0;
      int64_t number = 0;
      while (digits < path.size() && digits < kMaxDigits && path[digits] >= '0' &&
             path[digits] <= '9') {
        number = number * 10 + (path[digits++] - '0');
      }
      // A 19th digit refuses the path instead of splitting the number; 18 nines still fit in
      // int64_t.
      if (digits == 0 || (digits < path.size() && path[digits] >= '0' && path[digits] <= '9')) {
        return false;
      }
      numbers.push_back(number);
      pattern.remove_prefix(kNumber.size());
      path.remove_prefix(digits);
    } else if (!path.empty() && path.front() == pattern.front()) {
      pattern.remove_prefix(1);
      path.remove_prefix(1);
    } else {
      return false;
    }
  }
  // Leftover path means no match: "/v4/my/playlists/701/tracks/" does not fit
  // "/v4/my/playlists/{}/".
  return path.empty();
}

void Router::add(std::string method, std::string pattern, Access access, RouteHandler handler) {
  routes_.push_back({std::move(method), std::move(pattern), access, std::move(handler)});
}

void Router::dispatch(Exchange& exchange) const {
  const std::string& path = exchange.received().path;
  std::string method = exchange.received().method;
  // Changes only the local copy, so the 405 message still names HEAD.
  if (method == "HEAD") {
    method = "GET";
  }
  bool path_known = false;
  std::vector<int64_t> numbers;
  for (const Route& route : routes_) {
    if (!match_path(route.pattern, path, numbers)) {
      continue;
    }
    path_known = true;
    // Goes on searching, since a later route may have the same path with the right method.
    if (!route.method.empty() && route.method != method) {
      continue;
    }
    if (route.access == Access::bearer) {
      // Set before the handler runs, so bearer handlers can rely on user_id having a value.
      exchange.user_id = tokens_.user_of_authorization(exchange.header("Authorization"));
      if (!exchange.user_id) {
        exchange.response().set_header("WWW-Authenticate", "Bearer");
        exchange.answer_detail(401, "Authentication credentials were not provided or expired.");
        return;
      }
    }
    route.handler(exchange, numbers);
    return;
  }
  if (path_known) {
    exchange.answer_detail(405, "Method \"" + exchange.received().method + "\" not allowed.");
  } else {
    exchange.answer_detail(404, "Not found.");
  }
}

}  // namespace crateway::devservice
