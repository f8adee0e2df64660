// The heartbeat route ("/v4/my/flow/heartbeat/"): a device of the logged-in user says it is
// playing. Registered once by DevService; the handler asks the DeviceArbiter (which locks for
// itself) on answer threads.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_FLOW_ENDPOINTS_H
#define CRATEWAY_TOOLS_DEVSERVICE_FLOW_ENDPOINTS_H

namespace crateway::devservice {

class DeviceArbiter;
class Router;

// The header that names the client's device on heartbeats and download locations.
inline constexpr const char* kDeviceHeader = "X-FLOW-DEVICE-ID";

void add_flow_routes(Router& router, DeviceArbiter& devices);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_FLOW_ENDPOINTS_H
