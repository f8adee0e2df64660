// The yardstick of the delayed-network benchmark: libcurl making the requests that each measured
// operation of the plug-in needs, on an easy handle that the caller either makes for the
// operation (a new connection, kept for the operation's requests) or keeps warm between
// operations. Also the stand-in for the user's browser that approves an authorisation, and the
// reader of the service's test pages. Used on the benchmark host's main thread only.
#ifndef CRATEWAY_BENCH_NETWORK_CURL_PEER_H
#define CRATEWAY_BENCH_NETWORK_CURL_PEER_H

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

namespace crateway::network_bench {

// One libcurl easy handle; its connection cache and TLS sessions live as long as it does.
class CurlHandle {
 public:
  CurlHandle() : curl_(curl_easy_init()) {}
  ~CurlHandle() { curl_easy_cleanup(curl_); }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* get() const { return curl_; }

 private:
  CURL* curl_;
};

class CurlPeer {
 public:
  // base_url ends in "/v4"; client_id and redirect_uri are those of the logins.
  CurlPeer(std::string base_url, std::string ca_file, std::string client_id,
           std::string redirect_uri);

  // A first login of user: the authorisation page, then the code grant.
  bool log_in(int64_t user);

  // The requests of one operation each, on handle; whether they all succeeded.
  bool account(CurlHandle& handle);  // warms a handle up
  bool search(CurlHandle& handle);   // the query
  // The location, then the audio until first_bytes have arrived (all of it for -1).
  bool audio(CurlHandle& handle, int64_t track, int64_t first_bytes);
  // The audio from offset on (no location: the plug-in has it already), until bytes arrived.
  bool audio_at(CurlHandle& handle, int64_t track, int64_t offset, int64_t bytes);
  bool refresh_and_account(CurlHandle& handle);  // a stored-login start

  // A GET of one of the service's pages that need no login (its /_test/ pages) into body.
  bool service_page(CurlHandle& handle, const std::string& path, std::string& body);

 private:
  struct Transfer;
  // The download location of track, or "" when the location request failed.
  std::string location(CurlHandle& handle, int64_t track);
  // Stores the access and refresh token of a token answer; whether it held both.
  bool take_tokens(const std::string& answer);
  bool perform(CurlHandle& handle, const Transfer& transfer, std::string* body);

  std::string base_url_;
  std::string ca_file_;
  std::string client_id_;
  std::string redirect_uri_;
  std::string access_token_;
  std::string refresh_token_;
};

}  // namespace crateway::network_bench

#endif  // CRATEWAY_BENCH_NETWORK_CURL_PEER_H
