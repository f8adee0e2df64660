// The "/v4/_test/" routes that let the request-layer tests and the demo see and provoke HTTP
// behaviour (echo, answer headers, statuses, redirects, sized and chunked bodies, the kept play
// events, heartbeats and connections, the audio endpoint's pace and what it sent); dev_service.h
// lists them. Registered once by DevService; handlers run on answer threads and use only
// objects that lock for themselves.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_TEST_ENDPOINTS_H
#define CRATEWAY_TOOLS_DEVSERVICE_TEST_ENDPOINTS_H

namespace crateway::devservice {

class AudioControls;
class ConnectionLog;
class DeviceArbiter;
class PlayEventLog;
class Router;

void add_test_routes(Router& router, const PlayEventLog& events, const DeviceArbiter& devices,
                     const ConnectionLog& connections, AudioControls& audio);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_TEST_ENDPOINTS_H
