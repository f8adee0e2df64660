// The demo's stand-in for the user's browser: it opens the authorisation URL, where the
// reference service approves at once, and takes the code from the redirection to the host's
// redirect_uri, as a host's embedded browser would.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_BROWSER_H
#define CRATEWAY_TOOLS_DEMO_HOST_BROWSER_H

#include <optional>
#include <string>

namespace demo {

std::optional<std::string> authorise_in_browser(const std::string& url, const std::string& ca_file);

// The body of a GET of url, for showing what the service received (its test pages).
std::optional<std::string> fetch_page(const std::string& url, const std::string& ca_file);

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_BROWSER_H
