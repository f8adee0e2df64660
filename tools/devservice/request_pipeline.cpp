// RequestPipeline: see request_pipeline.h.
#include "request_pipeline.h"

#include <chrono>
#include <optional>
#include <utility>

#include "exchange.h"
#include "fault_table.h"
#include "request_head.h"
#include "request_log.h"
#include "router.h"
#include "stop_signal.h"
#include "tls_connection.h"

namespace crateway::devservice {

// Records a request, applies the fault for its path, lets it be answered and writes the access log
// line. Recording comes before the delay, so a test can see a request whose answer is still held
// back. A raw answer wins over a fixed status, and the router runs only when the fault gives
// neither. The fault's headers and body limits are set afterwards, whichever way the answer was
// made; raw answers and body limits need a TlsConnection.
void RequestPipeline::handle(const httplib::Request& request, httplib::Response& response) {
  TlsConnection* connection = TlsConnection::of(request);
  ReceivedRequest received = parse_request_head(connection ? connection->head() : "");
  received.body = request.body;
  received.connection = connection ? connection->id() : 0;
  log_.add(received);

  const std::optional<Fault> fault = faults_.take(received.path);
  if (fault && fault->delay_ms > 0) {
    // A raised stop signal ends the wait early, and the request is then answered at once.
    stop_.wait_for(std::chrono::milliseconds(fault->delay_ms));
  }
  Exchange exchange(request, response, received);
  if (fault && fault->raw_answer && connection != nullptr) {
    connection->answer_raw(*fault->raw_answer, fault->raw_close_notify);
  } else if (fault && fault->status != 0) {
    response.status = fault->status;
    if (!fault->body.empty()) {
      response.set_content(fault->body, "application/json");
    }
  } else {
    router_.dispatch(exchange);
  }
  if (fault) {
    for (const auto& [name, value] : fault->headers) {
      response.set_header(name.c_str(), value);
    }
    // 0 is a real position here, a cut before the first body byte, so a negative value means no
    // cut; stall_after works the same way.
    if (fault->close_after >= 0 && connection != nullptr) {
      connection->cut_body_after(fault->close_after);
    }
    if (fault->stall_after >= 0 && connection != nullptr) {
      connection->stall_body_after(fault->stall_after, fault->stall_ms);
    }
    if (fault->drip_interval_ms > 0 && connection != nullptr) {
      connection->drip_body(fault->drip_interval_ms);
    }
  }

  // Held during the call, so lines are written one at a time and set_access_log waits for a
  // running call. The callback must not call set_access_log itself, or it would deadlock.
  std::lock_guard<std::mutex> lock(access_log_mutex_);
  if (access_log_) {
    access_log_(received.method + " " + received.path + " " + std::to_string(response.status));
  }
}

void RequestPipeline::set_access_log(AccessLog access_log) {
  std::lock_guard<std::mutex> lock(access_log_mutex_);
  access_log_ = std::move(access_log);
}

}  // namespace crateway::devservice
