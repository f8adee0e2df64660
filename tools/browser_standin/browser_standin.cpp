/*
 * Performs single blocking GET requests with libcurl, each on a handle of its own that is freed
 * before returning. One function reads the authorisation code from the redirect target, the other
 * returns the page body; both collect the body through the same write callback.
 */
#include "browser_standin/browser_standin.h"

#include <curl/curl.h>

namespace crateway::standin {
namespace {

// libcurl aborts the transfer unless the full byte count is returned.
size_t append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

std::optional<std::string> authorise_in_browser(const std::string& url,
                                                const std::string& ca_file) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return std::nullopt;
  }
  std::string page;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page);
  std::optional<std::string> code;
  char* location = nullptr;
  // Redirects are not followed by default, so libcurl reports the target instead. The string
  // belongs to the handle and is copied before cleanup.
  if (curl_easy_perform(curl) == CURLE_OK &&
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    const std::string target = location;
    const size_t start = target.find("code=");
    if (start != std::string::npos) {
      const size_t end = target.find('&', start);
      // In "u?code=ab&s=1", start is 2 and end 9, leaving 2 characters: "ab".
      code =
          target.substr(start + 5, end == std::string::npos ? std::string::npos : end - start - 5);
    }
  }
  curl_easy_cleanup(curl);
  return code;
}

std::optional<std::string> fetch_page(const std::string& url, const std::string& ca_file) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return std::nullopt;
  }
  std::string page;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page);
  // HTTP error statuses still count as success here, so their pages are returned too.
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  return ok ? std::optional<std::string>(page) : std::nullopt;
}

}  // namespace crateway::standin
