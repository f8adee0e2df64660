// The stand-in for a user's browser that the demo host, the tests and the benchmarks share: it
// opens the authorisation URL, where the reference service approves at once, and takes the code
// from the redirection to the host's redirect_uri, as a host's embedded browser would. Each call
// is one libcurl request trusting ca_file; callable from any thread.
#ifndef CRATEWAY_TOOLS_BROWSER_STANDIN_BROWSER_STANDIN_H
#define CRATEWAY_TOOLS_BROWSER_STANDIN_BROWSER_STANDIN_H

#include <optional>
#include <string>

namespace crateway::standin {

// The "code" of the redirection, or nothing when the page did not redirect with one.
std::optional<std::string> authorise_in_browser(const std::string& url, const std::string& ca_file);

// The body of a GET of url, for showing what the service received (its test pages).
std::optional<std::string> fetch_page(const std::string& url, const std::string& ca_file);

}  // namespace crateway::standin

#endif  // CRATEWAY_TOOLS_BROWSER_STANDIN_BROWSER_STANDIN_H
