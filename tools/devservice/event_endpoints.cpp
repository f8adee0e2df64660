// The play event route: see event_endpoints.h.
#include "event_endpoints.h"

#include "play_event_log.h"
#include "router.h"

namespace crateway::devservice {

// Passes the body of each request to PlayEventLog::add, whose returned text decides the answer:
// empty gives 201, anything else becomes the detail of a 400. The handler holds events by
// reference, so the log must outlive the router's use of it.
void add_event_routes(Router& router, PlayEventLog& events) {
  router.add("POST", "/v4/events/play/", Access::bearer,
             [&events](Exchange& exchange, const std::vector<int64_t>&) {
               const std::string problem = events.add(exchange.request().body);
               if (!problem.empty()) {
                 exchange.answer_detail(400, "Not a play event: " + problem + ".");
                 return;
               }
               CjsonPtr body(cJSON_CreateObject());
               cJSON_AddStringToObject(body.get(), "status", "created");
               exchange.answer_json(201, body.get());
             });
}

}  // namespace crateway::devservice
