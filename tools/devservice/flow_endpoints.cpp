// The heartbeat route: see flow_endpoints.h.
#include "flow_endpoints.h"

#include "device_arbiter.h"
#include "router.h"

namespace crateway::devservice {

// Turns a request into DeviceArbiter::heartbeat and its verdict into JSON. A request without the
// device header is answered 400 before the arbiter is asked, so it neither takes the hold nor
// enters the log. The user id is dereferenced unchecked, which relies on Access::bearer, and the
// arbiter must outlive the router's use of it.
void add_flow_routes(Router& router, DeviceArbiter& devices) {
  router.add("GET", "/v4/my/flow/heartbeat/", Access::bearer,
             [&devices](Exchange& exchange, const std::vector<int64_t>&) {
               const std::string device_id = exchange.header(kDeviceHeader);
               if (device_id.empty()) {
                 exchange.answer_detail(400, std::string(kDeviceHeader) + " is missing.");
                 return;
               }
               if (devices.heartbeat(*exchange.user_id, device_id) == 409) {
                 exchange.answer_detail(409, "Another device is playing.");
                 return;
               }
               CjsonPtr body(cJSON_CreateObject());
               cJSON_AddStringToObject(body.get(), "device_id", device_id.c_str());
               cJSON_AddStringToObject(body.get(), "status", "playing");
               exchange.answer_json(200, body.get());
             });
}

}  // namespace crateway::devservice
