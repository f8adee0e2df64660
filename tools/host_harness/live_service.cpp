// The reference service in-process: see live_service.h.
#include "host_harness/live_service.h"

#include <stdexcept>

#include "client/environments.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "host_harness/linked_plugin.h"

namespace crateway::harness {

// state_ is declared before service_, so the folder exists before the service receives its path
// and is removed only after the service is destroyed.
LiveService::LiveService() : service_(std::make_unique<devservice::DevService>(state_.path())) {
  if (!service_->start(0)) {
    throw std::runtime_error("the reference service did not start");
  }
  // Runs only after a successful start, so a throw above, which skips the destructor, leaves no
  // environment redirected.
  for (int32_t environment = 0; environment < 4; ++environment) {
    test_seam::point_environment(environment, service_->base_url(), service_->ca_file());
  }
}

LiveService::~LiveService() {
  test_seam::reset_environments();
  service_->stop();
}

bool LiveService::log_in(int32_t slot, const std::string& data_folder, int64_t user) {
  SlotStart start;
  start.slot = slot;
  start.data_folder = data_folder;
  start.client_id = devservice::kDemoClientId;
  // The harness:: qualifier is needed because this member's own name hides the free function.
  return logged_in(harness::log_in(linked_plugin(), HostRecorder::instance(), start,
                                   Approval{service_->ca_file(), user}));
}

}  // namespace crateway::harness
