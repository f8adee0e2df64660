// LiveService: the reference service running in this process on a free loopback port, with
// every environment of the linked library pointed at it (through the core's test seam), and a
// first login against it as a host performs one. For the tests and benchmarks that drive the
// library in-process; part of crateway_host_harness_in_process.
//
// Made and destroyed on the host's thread while no slot of the library is running; the service
// answers on its own threads.
#ifndef CRATEWAY_TOOLS_HOST_HARNESS_LIVE_SERVICE_H
#define CRATEWAY_TOOLS_HOST_HARNESS_LIVE_SERVICE_H

#include <cstdint>
#include <memory>
#include <string>

#include "devservice/dev_service.h"
#include "host_harness/temp_folder.h"

namespace crateway::harness {

class LiveService {
 public:
  // Starts the service and points environments 0..3 at it; throws when it does not start.
  LiveService();
  // Stops the service and gives the environments their configured addresses back.
  ~LiveService();
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  devservice::DevService& operator*() { return *service_; }
  devservice::DevService* operator->() { return service_.get(); }

  // Logs slot in on data_folder through the linked library, as `user` of the service, with the
  // service's own client id and the recorder attached; true once "Login success." arrives.
  bool log_in(int32_t slot, const std::string& data_folder,
              int64_t user = devservice::kDefaultUserId);

 private:
  TempFolder state_{"crateway-service"};
  std::unique_ptr<devservice::DevService> service_;
};

}  // namespace crateway::harness

#endif  // CRATEWAY_TOOLS_HOST_HARNESS_LIVE_SERVICE_H
