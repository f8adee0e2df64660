// The catalogue routes: search, single tracks, releases and genres, all behind a bearer token.
// Registered once by DevService; the handlers read the immutable Catalogue on answer threads.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_CATALOG_ENDPOINTS_H
#define CRATEWAY_TOOLS_DEVSERVICE_CATALOG_ENDPOINTS_H

namespace crateway::devservice {

class Catalogue;
class Router;

void add_catalog_routes(Router& router, const Catalogue& catalogue);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_CATALOG_ENDPOINTS_H
