// The HTTPS client of the service's tests: libcurl with certificate verification on and the
// service's CA, fetching on a connection of its own per request (fetch) or on one kept
// connection for several (KeptClient), and recording what came back. Used on the test thread
// (a KeptClient by one thread at a time).
#ifndef CRATEWAY_TESTS_DEVSERVICE_HTTPS_CLIENT_H
#define CRATEWAY_TESTS_DEVSERVICE_HTTPS_CLIENT_H

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

namespace crateway::devservice {

struct Answer {
  CURLcode transport = CURLE_OK;
  long status = 0;
  std::string body;
  std::string location;  // of a redirection, not followed
  std::vector<std::string> header_lines;
  long connects = 0;  // new connections the transfer made (0: it reused one)

  bool has_header_line(const std::string& line) const;
  // The value of the first answer header of that name (compared without case); "" when absent.
  std::string header(const std::string& name) const;
};

struct Request {
  std::string url{};
  std::vector<std::string> headers{};
  std::optional<std::string> form{};  // POSTed as application/x-www-form-urlencoded
  long timeout_ms = 30000;            // the client gives up after this long
  bool head = false;                  // a HEAD request
};

// On a connection of its own, closed afterwards.
Answer fetch(const std::string& ca_file, const Request& request);

// One libcurl handle whose connection (and TLS session) serves every fetch while the service
// keeps it open.
class KeptClient {
 public:
  explicit KeptClient(std::string ca_file);
  ~KeptClient();
  KeptClient(const KeptClient&) = delete;
  KeptClient& operator=(const KeptClient&) = delete;

  Answer fetch(const Request& request);

 private:
  std::string ca_file_;
  CURL* curl_;
};

// The value of a text member in a flat JSON object, enough for token answers.
std::string member(const std::string& json, const std::string& name);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TESTS_DEVSERVICE_HTTPS_CLIENT_H
