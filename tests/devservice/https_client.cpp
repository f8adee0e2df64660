// fetch and KeptClient: see https_client.h.
#include "https_client.h"

#include <strings.h>

#include <utility>

namespace crateway::devservice {
namespace {

// Gathers the body for perform, which passes its Answer as the callback's data. libcurl calls this
// once per piece and the data has no terminating zero, so the length decides. Returning anything
// but the full byte count would abort the transfer. A transfer that fails later leaves in body
// what had arrived.
size_t append_body(char* data, size_t size, size_t count, void* answer) {
  static_cast<Answer*>(answer)->body.append(data, size * count);
  return size * count;
}

// Gets one header line per call, including the status line and the blank line that ends the
// headers, which is stored as an empty string.
size_t append_header(char* data, size_t size, size_t count, void* answer) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  static_cast<Answer*>(answer)->header_lines.push_back(line);
  return size * count;
}

// Runs request on curl, whose options it sets from scratch; a handle keeps its connections.
Answer perform(CURL* curl, const std::string& ca_file, const Request& request) {
  Answer answer;
  curl_slist* headers = nullptr;
  for (const std::string& header : request.headers) {
    headers = curl_slist_append(headers, header.c_str());
  }
  // Without the reset, a form or HEAD setting of one request would carry over to the next on a
  // KeptClient's handle.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  if (request.form) {
    // libcurl keeps only the pointer, so the form must live until the transfer ends; request
    // outlives it here. Setting it also turns the request into a POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.form->c_str());
  }
  if (request.head) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  }
  answer.transport = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &answer.connects);
  // The string belongs to the handle, so it is copied into the answer; it stays null when there is
  // no redirection.
  char* location = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
  answer.location = location != nullptr ? location : "";
  // The list may only be freed after the transfer, which reads the headers from it.
  curl_slist_free_all(headers);
  return answer;
}

}  // namespace

// Compares the start of each line, with case, whereas header ignores case.
bool Answer::has_header_line(const std::string& line) const {
  for (const std::string& received : header_lines) {
    if (received.compare(0, line.size(), line) == 0) {
      return true;
    }
  }
  return false;
}

std::string Answer::header(const std::string& name) const {
  for (const std::string& line : header_lines) {
    // The colon must follow the name at once, so asking for "Connection" does not match a longer
    // name that begins with it. The size test comes first to keep the index in range.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      const size_t value = line.find_first_not_of(' ', name.size() + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
  }
  return {};
}

Answer fetch(const std::string& ca_file, const Request& request) {
  CURL* curl = curl_easy_init();
  Answer answer = perform(curl, ca_file, request);
  curl_easy_cleanup(curl);
  return answer;
}

KeptClient::KeptClient(std::string ca_file)
    : ca_file_(std::move(ca_file)), curl_(curl_easy_init()) {}

KeptClient::~KeptClient() {
  curl_easy_cleanup(curl_);
}

Answer KeptClient::fetch(const Request& request) {
  return perform(curl_, ca_file_, request);
}

// Finds the exact text "name":" with no space after the colon, so a member that is absent, null or
// a number gives "". The value ends at the next quote and escapes are not decoded.
std::string member(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t start = json.find(key);
  if (start == std::string::npos) {
    return {};
  }
  const size_t value = start + key.size();
  return json.substr(value, json.find('"', value) - value);
}

}  // namespace crateway::devservice
