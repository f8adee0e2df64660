// The "/v4/_test/" routes: see test_endpoints.h.
#include "test_endpoints.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "audio_controls.h"
#include "audio_source.h"
#include "connection_log.h"
#include "device_arbiter.h"
#include "play_event_log.h"
#include "router.h"

namespace crateway::devservice {
namespace {

// The most bytes one provider call generates and hands to the sink. An answer has one buffer of
// this size, so a body of many megabytes needs no bigger buffer here than a short one.
constexpr size_t kBlock = 64 * 1024;

// Header fields become an array of two-element arrays, not an object, so a name that occurs twice
// stays two entries and the order of received.headers survives. The nodes added below belong to
// body and are freed with it.
void echo(Exchange& exchange) {
  const ReceivedRequest& received = exchange.received();
  CjsonPtr body(cJSON_CreateObject());
  cJSON_AddStringToObject(body.get(), "method", received.method.c_str());
  cJSON_AddStringToObject(body.get(), "path", received.path.c_str());
  cJSON_AddStringToObject(body.get(), "query", received.query.c_str());
  cJSON* headers = cJSON_AddArrayToObject(body.get(), "headers");
  for (const auto& [name, value] : received.headers) {
    cJSON* pair = cJSON_CreateArray();
    cJSON_AddItemToArray(pair, cJSON_CreateString(name.c_str()));
    cJSON_AddItemToArray(pair, cJSON_CreateString(value.c_str()));
    cJSON_AddItemToArray(headers, pair);
  }
  // cJSON stops at a zero byte; the echo is for texts, and the request log has the exact bytes.
  cJSON_AddStringToObject(body.get(), "body", received.body.c_str());
  exchange.answer_json(200, body.get());
}

// Counts down through its own route: 2 sends the client to redirect/1, that sends it to
// redirect/0, and 0 answers 200. Starting at 2 therefore takes two redirects and three requests.
void redirect(Exchange& exchange, int64_t remaining) {
  if (remaining == 0) {
    exchange.answer_text(200, "done");
    return;
  }
  // The flag has to be written into the next location again, because each hop is a request of its
  // own. Without that, a relative chain would turn absolute after its first hop.
  const bool relative = exchange.param("relative") == "1";
  std::string location = "/v4/_test/redirect/" + std::to_string(remaining - 1);
  if (relative) {
    location += "?relative=1";
  } else {
    location = exchange.origin() + location;
  }
  exchange.response().set_redirect(location, 302);
}

// The providers run after the handler has returned, so they share ownership of the buffer; a plain
// local would be gone by then. It also lets httplib copy the callbacks without copying the 64 KiB.
void send_bytes(Exchange& exchange, int64_t size, bool chunked) {
  auto block = std::make_shared<std::vector<char>>(kBlock);
  exchange.response().status = 200;
  if (!chunked) {
    // httplib calls this again until the announced length is written, with wanted as what remains.
    // For 100000 bytes the first call writes 65536 at offset 0, the second 34464 at offset 65536.
    exchange.response().set_content_provider(
        static_cast<size_t>(size), "application/octet-stream",
        [block](size_t offset, size_t wanted, httplib::DataSink& sink) {
          const size_t count = std::min(wanted, kBlock);
          // The absolute body offset goes into fill, so the provider keeps no position between
          // calls.
          AudioSource::fill(kTestBytesSeed, 0, static_cast<int64_t>(offset), block->data(), count);
          return sink.write(block->data(), count);
        });
    return;
  }
  // Without an announced length, httplib cannot tell where the body ends: size is captured for
  // that, and offset counts the bytes written so far.
  exchange.response().set_chunked_content_provider(
      "application/octet-stream", [block, size](size_t offset, httplib::DataSink& sink) {
        const size_t count = std::min(static_cast<size_t>(size) - offset, kBlock);
        if (count > 0) {
          AudioSource::fill(kTestBytesSeed, 0, static_cast<int64_t>(offset), block->data(), count);
          if (!sink.write(block->data(), count)) {
            return false;
          }
        }
        // Tested in the same call as the last write, so a body of exactly 65536 bytes ends after
        // one call. With size 0 nothing is written and the first call ends the body.
        if (offset + count == static_cast<size_t>(size)) {
          sink.done();
        }
        return true;
      });
}

void list_play_events(Exchange& exchange, const PlayEventLog& events) {
  CjsonPtr list(cJSON_CreateArray());
  for (const std::string& text : events.events()) {
    // The log keeps each event as JSON text. Parsing it puts real objects into the answer instead
    // of quoted strings; a text that does not parse is left out.
    CjsonPtr event = parse_json(text);
    // Until the add succeeds, event still owns the node and frees it on failure. Releasing earlier
    // could leak it; not releasing would free it twice.
    if (event && cJSON_AddItemToArray(list.get(), event.get())) {
      event.release();  // the list owns it now
    }
  }
  exchange.answer_json(200, list.get());
}

void list_heartbeats(Exchange& exchange, const DeviceArbiter& devices) {
  CjsonPtr list(cJSON_CreateArray());
  for (const Heartbeat& heartbeat : devices.log()) {
    cJSON* entry = cJSON_CreateObject();
    // cJSON numbers are doubles, which hold integers exactly up to 2^53 (9007199254740992);
    // millisecond times are far below that.
    cJSON_AddNumberToObject(entry, "user", static_cast<double>(heartbeat.user_id));
    cJSON_AddStringToObject(entry, "device_id", heartbeat.device_id.c_str());
    cJSON_AddNumberToObject(entry, "time", static_cast<double>(heartbeat.time_ms));
    cJSON_AddNumberToObject(entry, "status", heartbeat.status);
    cJSON_AddItemToArray(list.get(), entry);
  }
  exchange.answer_json(200, list.get());
}

void list_connections(Exchange& exchange, const ConnectionLog& connections) {
  CjsonPtr answer(cJSON_CreateObject());
  // The connection this very request came on, so a client can pick out its own entry below, or
  // compare two answers to see whether its connection was reused.
  cJSON_AddNumberToObject(answer.get(), "connection",
                          static_cast<double>(exchange.received().connection));
  cJSON* list = cJSON_AddArrayToObject(answer.get(), "connections");
  for (const AcceptedConnection& connection : connections.entries()) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "id", static_cast<double>(connection.id));
    cJSON_AddNumberToObject(entry, "requests", static_cast<double>(connection.requests));
    cJSON_AddBoolToObject(entry, "open", connection.open);
    cJSON_AddBoolToObject(entry, "tls_resumed", connection.tls_resumed);
    cJSON_AddItemToArray(list, entry);
  }
  exchange.answer_json(200, answer.get());
}

void describe_audio(Exchange& exchange, const AudioControls& audio, int64_t track_id) {
  CjsonPtr answer(cJSON_CreateObject());
  cJSON_AddNumberToObject(answer.get(), "track", static_cast<double>(track_id));
  cJSON_AddNumberToObject(answer.get(), "bytes_sent", static_cast<double>(audio.sent(track_id)));
  cJSON_AddNumberToObject(answer.get(), "rate", static_cast<double>(audio.rate()));
  exchange.answer_json(200, answer.get());
}

}  // namespace

// The handlers capture these objects by reference, so all four must outlive the router's use of
// the routes. A "{}" in a pattern arrives as numbers[0]; a handler that reads it needs the
// placeholder in its path.
void add_test_routes(Router& router, const PlayEventLog& events, const DeviceArbiter& devices,
                     const ConnectionLog& connections, AudioControls& audio) {
  router.add("", "/v4/_test/echo", Access::open,
             [](Exchange& exchange, const std::vector<int64_t>&) { echo(exchange); });
  router.add("GET", "/v4/_test/headers", Access::open,
             [](Exchange& exchange, const std::vector<int64_t>&) {
               // Each query parameter becomes an answer header: "?X-A=1&X-B=2" gives "X-A: 1" and
               // "X-B: 2".
               for (const auto& [name, value] : exchange.parameters()) {
                 exchange.response().set_header(name.c_str(), value);
               }
               exchange.answer_text(200, "ok");
             });
  router.add("GET", "/v4/_test/status/{}", Access::open,
             [](Exchange& exchange, const std::vector<int64_t>& numbers) {
               const int64_t status = numbers[0];
               // Codes below 200 are interim in HTTP: a client would go on waiting for the final
               // answer.
               if (status < 200 || status > 599) {
                 exchange.answer_text(400, "status must be from 200 to 599");
                 return;
               }
               exchange.response().status = static_cast<int>(status);
               // HTTP allows no body with 204 and 304, so these leave with the bare status set
               // above.
               if (status != 204 && status != 304) {
                 exchange.answer_text(static_cast<int>(status), "status " + std::to_string(status));
               }
             });
  router.add("GET", "/v4/_test/redirect/{}", Access::open,
             [](Exchange& exchange, const std::vector<int64_t>& numbers) {
               redirect(exchange, numbers[0]);
             });
  router.add("GET", "/v4/_test/redirect-to", Access::open,
             [](Exchange& exchange, const std::vector<int64_t>&) {
               if (exchange.param("url").empty()) {
                 exchange.answer_text(400, "url is missing");
                 return;
               }
               exchange.response().set_redirect(exchange.param("url"), 302);
             });
  router.add("GET", "/v4/_test/bytes/{}", Access::open,
             [](Exchange& exchange, const std::vector<int64_t>& numbers) {
               send_bytes(exchange, numbers[0], false);
             });
  router.add("GET", "/v4/_test/chunked/{}", Access::open,
             [](Exchange& exchange, const std::vector<int64_t>& numbers) {
               send_bytes(exchange, numbers[0], true);
             });
  router.add("GET", "/v4/_test/play-events", Access::open,
             [&events](Exchange& exchange, const std::vector<int64_t>&) {
               list_play_events(exchange, events);
             });
  router.add("GET", "/v4/_test/heartbeats", Access::open,
             [&devices](Exchange& exchange, const std::vector<int64_t>&) {
               list_heartbeats(exchange, devices);
             });
  router.add("GET", "/v4/_test/connections", Access::open,
             [&connections](Exchange& exchange, const std::vector<int64_t>&) {
               list_connections(exchange, connections);
             });
  router.add("GET", "/v4/_test/audio/{}", Access::open,
             [&audio](Exchange& exchange, const std::vector<int64_t>& numbers) {
               describe_audio(exchange, audio, numbers[0]);
             });
  router.add("GET", "/v4/_test/audio-rate/{}", Access::open,
             [&audio](Exchange& exchange, const std::vector<int64_t>& numbers) {
               // Set before describing, so the answer reports the rate the controls hold
               // afterwards. Track 0 merely fills the track argument of the shared answer.
               audio.set_rate(numbers[0]);
               describe_audio(exchange, audio, 0);
             });
}

}  // namespace crateway::devservice
