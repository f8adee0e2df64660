#include "support/live_service.h"

#include <curl/curl.h>

#include <stdexcept>

#include "client/build_config.h"
#include "crateway/crateway.h"
#include "support/client_fixture.h"
#include "support/host_recorder.h"

namespace crateway::testing {

LiveService::LiveService() : service_(std::make_unique<devservice::DevService>(state_.path())) {
  if (!service_->start(0)) {
    throw std::runtime_error("the reference service did not start");
  }
  for (int32_t environment = 0; environment < 4; ++environment) {
    test_seam::point_environment(environment, service_->base_url(), service_->ca_file());
  }
}

LiveService::~LiveService() {
  test_seam::reset_environments();
  service_->stop();
}

bool log_in(int32_t slot, const std::string& data_folder, devservice::DevService& service,
            int64_t user) {
  HostRecorder& recorder = HostRecorder::instance();
  recorder.attach(slot);
  const size_t seen = recorder.statuses().size();
  if (init_slot(slot, data_folder, devservice::kDemoClientId) != CRATEWAY_OK) {
    return false;
  }
  auto after = [&](int32_t code) { return recorder.wait_status_code_after(seen, slot, code); };
  const auto url = after(CRATEWAY_STATUS_AUTHORIZE);
  if (!url) {
    return false;
  }
  const auto code =
      approve_in_browser(url->text + "&user=" + std::to_string(user), service.ca_file());
  if (!code || crateway_login(slot, code->c_str()) != CRATEWAY_OK) {
    return false;
  }
  return after(CRATEWAY_STATUS_LOGIN_SUCCESS).has_value();
}

devservice::Fault make_fault(int status, int64_t close_after, int delay_ms, int remaining) {
  devservice::Fault fault;
  fault.status = status;
  fault.close_after = close_after;
  fault.delay_ms = delay_ms;
  fault.remaining = remaining;
  return fault;
}

std::optional<std::string> approve_in_browser(const std::string& url, const std::string& ca_file) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return std::nullopt;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  std::optional<std::string> code;
  char* location = nullptr;
  if (curl_easy_perform(curl) == CURLE_OK &&
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    const std::string target = location;
    const size_t start = target.find("code=");
    if (start != std::string::npos) {
      const size_t end = target.find('&', start);
      code =
          target.substr(start + 5, end == std::string::npos ? std::string::npos : end - start - 5);
    }
  }
  curl_easy_cleanup(curl);
  return code;
}

}  // namespace crateway::testing
