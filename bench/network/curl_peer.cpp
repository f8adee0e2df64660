// CurlPeer: see curl_peer.h. Every transfer verifies the service's certificate
// against its CA, as the plug-in does.
#include "curl_peer.h"

#include <memory>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "browser_standin/browser_standin.h"

namespace crateway::network_bench {
namespace {

// The downloads of the yardstick come from a device of their own, of a user of their own, so
// that the service never holds the plug-in's user for it.
constexpr const char* kDeviceHeader = "X-FLOW-DEVICE-ID: network-bench-curl";

// The value of a text member of a JSON object, "" when there is none.
std::string member(const std::string& json, const std::string& name) {
  // The tree owns the text that value points into; the returned string is built from it before the
  // tree is released. Unparsable JSON gives "" too, through the null lookups.
  const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> parsed(cJSON_Parse(json.c_str()),
                                                               cJSON_Delete);
  const cJSON* value = cJSON_GetObjectItemCaseSensitive(parsed.get(), name.c_str());
  return cJSON_IsString(value) ? value->valuestring : "";
}

// The state of one transfer, kept on perform()'s stack and handed to receive() through libcurl's
// user data pointer.
struct Receiver {
  std::string* body = nullptr;  // null: count only
  int64_t received = 0;
  int64_t enough = -1;  // stop once this many arrived (-1: take all)
};

// Counts each chunk whole, so received can pass enough. With enough at 40000 and chunks of 16384,
// the third brings 49152 and returns 0, which libcurl reports as CURLE_WRITE_ERROR; perform()
// recognises that as a wanted stop.
size_t receive(char* data, size_t size, size_t count, void* user_data) {
  auto& receiver = *static_cast<Receiver*>(user_data);
  const size_t bytes = size * count;
  if (receiver.body != nullptr) {
    receiver.body->append(data, bytes);
  }
  receiver.received += static_cast<int64_t>(bytes);
  // Returning less than given ends the transfer: the measured bytes are in.
  return receiver.enough >= 0 && receiver.received >= receiver.enough ? 0 : bytes;
}

}  // namespace

// Callers fill this by position in braces, so the order of the members matters; those left out
// keep their defaults, which make a plain GET of the whole body.
struct CurlPeer::Transfer {
  std::string url{};
  std::vector<std::string> headers{};
  std::string form{};   // POSTed when not empty
  int64_t enough = -1;  // see Receiver
};

CurlPeer::CurlPeer(std::string base_url, std::string ca_file, std::string client_id,
                   std::string redirect_uri)
    : base_url_(std::move(base_url)),
      ca_file_(std::move(ca_file)),
      client_id_(std::move(client_id)),
      redirect_uri_(std::move(redirect_uri)) {}

// Uses a handle of its own, so the login's token connection does not warm the handles of measured
// operations. The chain stops at the first failure, and code is dereferenced only once it is known
// to hold a value.
bool CurlPeer::log_in(int64_t user) {
  const std::optional<std::string> code = standin::authorise_in_browser(
      base_url_ + "/auth/o/authorize/?client_id=" + client_id_ +
          "&response_type=code&redirect_uri=" + redirect_uri_ + "&user=" + std::to_string(user),
      ca_file_);
  CurlHandle handle;
  std::string answer;
  return code &&
         perform(handle,
                 {base_url_ + "/auth/o/token/",
                  {},
                  "client_id=" + client_id_ + "&code=" + *code + "&redirect_uri=" + redirect_uri_ +
                      "&grant_type=authorization_code"},
                 &answer) &&
         take_tokens(answer);
}

// Needs the access token that log_in() or refresh_and_account() stored.
bool CurlPeer::account(CurlHandle& handle) {
  return perform(handle, {base_url_ + "/my/account/", {"Authorization: Bearer " + access_token_}},
                 nullptr);
}

bool CurlPeer::search(CurlHandle& handle) {
  return perform(
      handle,
      {base_url_ + "/catalog/search/?q=MIDNIGHT", {"Authorization: Bearer " + access_token_}},
      nullptr);
}

// Both requests run on the same handle, so the second can reuse the first one's connection where
// the host is the same. An empty location ends the operation before any audio is asked for.
bool CurlPeer::audio(CurlHandle& handle, int64_t track, int64_t first_bytes) {
  const std::string url = location(handle, track);
  return !url.empty() && perform(handle, {url, {}, {}, first_bytes}, nullptr);
}

// The range is open-ended and the receiver does the stopping: offset 1000 with bytes 500 asks for
// "bytes=1000-" and ends once at least 500 bytes have arrived.
bool CurlPeer::audio_at(CurlHandle& handle, int64_t track, int64_t offset, int64_t bytes) {
  return perform(handle,
                 {base_url_ + "/audio/" + std::to_string(track),
                  {"Range: bytes=" + std::to_string(offset) + "-"},
                  {},
                  bytes},
                 nullptr);
}

// The new tokens must be stored before account() runs, since it reads the access token from the
// member. The next refresh then sends the refresh token of this answer.
bool CurlPeer::refresh_and_account(CurlHandle& handle) {
  std::string answer;
  return perform(handle,
                 {base_url_ + "/auth/o/token/",
                  {},
                  "client_id=" + client_id_ + "&refresh_token=" + refresh_token_ +
                      "&grant_type=refresh_token"},
                 &answer) &&
         take_tokens(answer) && account(handle);
}

// Cleared first because receive() appends. The body can also be filled when the result is false,
// as the status is judged after the transfer.
bool CurlPeer::service_page(CurlHandle& handle, const std::string& path, std::string& body) {
  body.clear();
  return perform(handle, {base_url_ + path}, &body);
}

std::string CurlPeer::location(CurlHandle& handle, int64_t track) {
  std::string answer;
  if (!perform(handle,
               {base_url_ + "/catalog/tracks/" + std::to_string(track) + "/download/?meta=true",
                {"Authorization: Bearer " + access_token_, kDeviceHeader}},
               &answer)) {
    return {};
  }
  return member(answer, "location");
}

// Both members are overwritten even if the answer lacks one, so after a false result the previous
// tokens are gone.
bool CurlPeer::take_tokens(const std::string& answer) {
  access_token_ = member(answer, "access_token");
  refresh_token_ = member(answer, "refresh_token");
  return !access_token_.empty() && !refresh_token_.empty();
}

bool CurlPeer::perform(CurlHandle& handle, const Transfer& transfer, std::string* body) {
  // Options outlive a transfer on a kept handle. Without the reset, a GET after a token request
  // would still be a POST, with pointers to a form that no longer exists.
  CURL* curl = handle.get();
  // A reset keeps the handle's connections and TLS sessions.
  curl_easy_reset(curl);
  curl_slist* headers = nullptr;
  for (const std::string& header : transfer.headers) {
    headers = curl_slist_append(headers, header.c_str());
  }
  Receiver receiver{body, 0, transfer.enough};
  curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
  // libcurl does not copy the list, so it is freed only after the transfer. With no headers the
  // pointer is null, which adds none.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  // Setting the fields turns the request into a POST. libcurl keeps only the pointer, so the form
  // must live until curl_easy_perform returns.
  if (!transfer.form.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.form.c_str());
  }
  const CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A write error counts as success only when a limit was set and reached; other write errors
  // remain failures. The status must be 2xx in either case, so an error page long enough to reach
  // the limit does not pass.
  const bool stopped_on_purpose =
      result == CURLE_WRITE_ERROR && transfer.enough >= 0 && receiver.received >= transfer.enough;
  return (result == CURLE_OK || stopped_on_purpose) && status >= 200 && status < 300;
}

}  // namespace crateway::network_bench
