/*
 * Runs the reference service for a test process and takes a slot through the whole login against
 * it. The constructor starts the service before it redirects the library's environments, and the
 * destructor undoes this in reverse. log_in relies on the global HostRecorder to see each status
 * the library reports.
 */
#include "support/live_service.h"

#include <stdexcept>

#include "client/environments.h"
#include "crateway/crateway.h"
#include "support/client_fixture.h"
#include "support/host_recorder.h"

namespace crateway::testing {

LiveService::LiveService() : service_(std::make_unique<devservice::DevService>(state_.path())) {
  // A throw here skips the destructor, so the environments must not have been redirected yet.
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
  // Statuses from an earlier login may still be recorded; skipping them keeps an old authorisation
  // URL or success from being taken for this one.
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
      authorise_in_browser(url->text + "&user=" + std::to_string(user), service.ca_file());
  if (!code || crateway_login(slot, code->c_str()) != CRATEWAY_OK) {
    return false;
  }
  return after(CRATEWAY_STATUS_LOGIN_SUCCESS).has_value();
}

// Fields not set here, such as the drip interval, keep the defaults of Fault.
devservice::Fault make_fault(int status, int64_t close_after, int delay_ms, int remaining) {
  devservice::Fault fault;
  fault.status = status;
  fault.close_after = close_after;
  fault.delay_ms = delay_ms;
  fault.remaining = remaining;
  return fault;
}

devservice::Fault make_drip_fault(int interval_ms, int remaining) {
  devservice::Fault fault;
  fault.drip_interval_ms = interval_ms;
  fault.remaining = remaining;
  return fault;
}

}  // namespace crateway::testing
