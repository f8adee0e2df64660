// Router: the table of the service's routes (method, path pattern, whether a bearer token is
// needed, handler) and the dispatch of one exchange to its route. Paths are matched as the
// client sent them (not decoded); in a pattern "{}" stands for a decimal number. Routes are added
// while DevService builds itself; dispatch then runs on many answer threads at once over the
// unchanging table, so no lock.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_ROUTER_H
#define CRATEWAY_TOOLS_DEVSERVICE_ROUTER_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange.h"

namespace crateway::devservice {

class TokenAuthority;

enum class Access {
  open,    // anyone
  bearer,  // "Authorization: Bearer <valid access token>"; the exchange gets its user id
};

// Called with the exchange and the numbers that stood for the pattern's "{}", in order.
using RouteHandler = std::function<void(Exchange&, const std::vector<int64_t>& numbers)>;

// Whether path fits pattern, where each "{}" takes 1 to 18 decimal digits; numbers gets them.
bool match_path(std::string_view pattern, std::string_view path, std::vector<int64_t>& numbers);

class Router {
 public:
  explicit Router(const TokenAuthority& tokens) : tokens_(tokens) {}

  // method "" serves every method; "GET" also serves "HEAD".
  void add(std::string method, std::string pattern, Access access, RouteHandler handler);

  // Runs the route of the exchange's path: 404 when no pattern matches, 405 when only other
  // methods' patterns do, 401 when the route needs a bearer token the request lacks.
  void dispatch(Exchange& exchange) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    Access access;
    RouteHandler handler;
  };

  const TokenAuthority& tokens_;
  std::vector<Route> routes_;
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_ROUTER_H
