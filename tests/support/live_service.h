// The reference service running in this test process, with every environment of the library
// pointed at it (through the core's test seam), and a browser stand-in that approves an
// authorisation URL the way the service's web page would.
#ifndef CRATEWAY_TESTS_SUPPORT_LIVE_SERVICE_H
#define CRATEWAY_TESTS_SUPPORT_LIVE_SERVICE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "browser_standin/browser_standin.h"
#include "devservice/dev_service.h"
#include "support/temp_folder.h"

namespace crateway::testing {

class LiveService {
 public:
  // Starts the service on a free loopback port and points environments 0..3 at it.
  LiveService();
  ~LiveService();

  devservice::DevService& operator*() { return *service_; }
  devservice::DevService* operator->() { return service_.get(); }

 private:
  TempFolder state_;
  std::unique_ptr<devservice::DevService> service_;
};

// Logs slot in as a host would: crateway_init on data_folder, the authorisation URL approved in
// the browser stand-in (as `user`), crateway_login with the code, until "Login success.".
bool log_in(int32_t slot, const std::string& data_folder, devservice::DevService& service,
            int64_t user = devservice::kDefaultUserId);

// A fault in one line: answer `status` (0: unchanged), cut after `close_after` body bytes,
// after `delay_ms`, for the next `remaining` requests (-1: always).
devservice::Fault make_fault(int status, int64_t close_after = -1, int delay_ms = 0,
                             int remaining = -1);

// The answer's body leaves one byte every `interval_ms`, for the next `remaining` requests.
devservice::Fault make_drip_fault(int interval_ms, int remaining = -1);

// The browser stand-in: the "code" of the authorisation page's redirection.
using standin::authorise_in_browser;

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_LIVE_SERVICE_H
