// The play event route ("/v4/events/play/"): clients post one play event per request.
// Registered once by DevService; the handler checks and keeps events in the PlayEventLog (which
// locks for itself) on answer threads.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_EVENT_ENDPOINTS_H
#define CRATEWAY_TOOLS_DEVSERVICE_EVENT_ENDPOINTS_H

namespace crateway::devservice {

class PlayEventLog;
class Router;

void add_event_routes(Router& router, PlayEventLog& events);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_EVENT_ENDPOINTS_H
