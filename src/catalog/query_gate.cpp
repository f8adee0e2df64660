// The query gate and its answer handler (see query_gate.h).
#include "catalog/query_gate.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "auth/authorisation_flow.h"
#include "catalog/page_link.h"
#include "client/client.h"
#include "client/pending_request.h"
#include "client/requests.h"
#include "json/json.h"
#include "net/i_networking.h"
#include "net/transport_code.h"
#include "vocabulary/result_codes.h"

namespace crateway {
namespace {

// One request in flight, from the gate to the end of its answer handler (or held by a
// WaitingQuery while a token refresh runs), with the session it was made in: a re-send after
// the refresh stays in it.
struct QueryContext {
  QueryContext() = default;
  QueryContext(const QueryContext&) = delete;
  QueryContext& operator=(const QueryContext&) = delete;
  // A context dropped without a report (a shutdown, a client closed while its refresh ran)
  // still owes its user value to whoever would have freed it in the result function.
  ~QueryContext() {
    if (!reported && release_user_value != nullptr) {
      release_user_value(user_value);
    }
  }

  RequestStamp stamp;
  std::unique_ptr<ApiRequest> request;
  ResultFunction result_function = nullptr;
  void* user_value = nullptr;
  void (*release_user_value)(void*) = nullptr;
  mutable bool reported = false;  // set just before the result function is called

  void* handle() const { return request.get(); }

  void report_failure(int32_t code, const char* text) const {
    if (result_function != nullptr) {
      reported = true;
      result_function(stamp.state->client, user_value, handle(), code, text, nullptr, nullptr,
                      nullptr, 0, 0, 0, 0);
    }
  }
};

void send_query(ClientState& state, std::unique_ptr<QueryContext> context);

// A query answered 401, waiting for the refresh it started; the gate owns the query through it.
class WaitingQuery final : public PendingRequest {
 public:
  explicit WaitingQuery(std::unique_ptr<QueryContext> query) : query_(std::move(query)) {}

  void resend() override {
    ClientState& state = *query_->stamp.state;
    send_query(state, std::move(query_));
  }
  void answer(int32_t result_code) override {
    query_->report_failure(result_code, message_of(result_code));
  }

 private:
  std::unique_ptr<QueryContext> query_;
};

struct Paging {
  const char* next = nullptr;
  const char* previous = nullptr;
  int32_t count = 0;
  int32_t per_page = 0;
  int32_t page = 0;
  int32_t pages = 0;
};

// "page" holds this page and the number of pages as "3/12"; only leading digits count.
void read_page(const JsonValue* page, Paging& paging) {
  if (page == nullptr) {
    return;
  }
  const std::string text = page->value.string;
  const size_t slash = text.find('/');
  paging.page = static_cast<int32_t>(std::strtol(text.substr(0, slash).c_str(), nullptr, 10));
  if (slash != std::string::npos) {
    paging.pages = static_cast<int32_t>(std::strtol(text.c_str() + slash + 1, nullptr, 10));
  }
}

void hand_over_authorization(ClientState& state, const ApiResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name == "X-Cw-Auth" || name == "Authorization") {
      state.request_layer->set_authorization(value);
      return;
    }
  }
}

void report_answer(const QueryContext& context, const ApiResponse& response) {
  ClientState& state = *context.stamp.state;
  JsonPtr parsed(json_parse(response.data));
  const JsonValue* count = parsed ? json_get_int(parsed.get(), "count") : nullptr;
  const JsonValue* per_page = parsed ? json_get_int(parsed.get(), "per_page") : nullptr;
  const JsonValue* results = parsed ? json_get(parsed.get(), "results") : nullptr;
  if (count != nullptr && per_page != nullptr && results != nullptr) {
    Paging paging;
    read_page(json_get_string(parsed.get(), "page"), paging);
    const JsonValue* next = json_get_string(parsed.get(), "next");
    const JsonValue* previous = json_get_string(parsed.get(), "previous");
    paging.next =
        link_within_base(next ? next->value.string : nullptr, state.identity.api_base_url);
    paging.previous =
        link_within_base(previous ? previous->value.string : nullptr, state.identity.api_base_url);
    paging.count = static_cast<int32_t>(count->value.integer);
    paging.per_page = static_cast<int32_t>(std::min(per_page->value.integer, count->value.integer));
    context.reported = true;
    context.result_function(state.client, context.user_value, context.handle(), kResultOk,
                            response.data, results, paging.next, paging.previous, paging.count,
                            paging.per_page, paging.page, paging.pages);
    return;
  }
  context.reported = true;
  context.result_function(state.client, context.user_value, context.handle(), kResultOk,
                          response.data, parsed.get(), nullptr, nullptr, 0, 0, 0, 0);
}

bool query_answer_handler(void* raw_context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return true;
  }
  std::unique_ptr<QueryContext> context(static_cast<QueryContext*>(raw_context));
  ClientState& state = *context->stamp.state;
  std::optional<OpenedAnswer> answer = open_answer(context->stamp, response);
  if (!answer) {
    return true;
  }
  if (!answer->counts) {
    // Made for a session that has ended: whatever the service said belongs to that session.
    context->report_failure(kResultLoginRequired, message_of(kResultLoginRequired));
    return true;
  }
  ClientLock& lock = answer->lock;
  switch (response.status) {
    case 200:
      hand_over_authorization(state, response);
      report_answer(*context, response);
      break;
    case 401:
      if (state.client->login_state == kLoggedOut) {
        context->report_failure(kResultLoginRequired, message_of(kResultLoginRequired));
      } else if (state.client->login_state == kLoginInProgress || state.requests.pending_request) {
        context->report_failure(kResultRefreshing, message_of(kResultRefreshing));
      } else {
        // The refresh re-sends this very request, or answers it if the refresh fails.
        start_refresh_and_unlock(state, std::move(lock),
                                 std::make_unique<WaitingQuery>(std::move(context)));
      }
      break;
    case 403:
      context->report_failure(kResultForbidden, message_of(kResultForbidden));
      break;
    case 404:
      context->report_failure(kResultNotFound, message_of(kResultNotFound));
      break;
    default:
      context->report_failure(kResultConnectionFailed, response.data);
      break;
  }
  return true;
}

void send_query(ClientState& state, std::unique_ptr<QueryContext> context) {
  // The handler owns the context from its final call; the layer answers exactly once, even when
  // it cannot start the request.
  send_request(state, *context->request, &query_answer_handler, context.get());
  context.release();
}

}  // namespace

void* query(ClientState& state, ResultFunction result_function, void* user_value,
            std::unique_ptr<ApiRequest> request, void (*release_user_value)(void*)) {
  void* handle = request.get();
  auto context = std::make_unique<QueryContext>();
  context->request = std::move(request);
  context->result_function = result_function;
  context->user_value = user_value;
  context->release_user_value = release_user_value;

  const std::optional<ClientLock> lock = lock_if_running(state);
  if (!lock) {
    return handle;
  }
  context->stamp = stamp_request(state);
  switch (state.client->login_state) {
    case kLoggedOut:
      context->report_failure(kResultLoginRequired, message_of(kResultLoginRequired));
      return handle;
    case kLoginInProgress:
      context->report_failure(kResultRefreshing, message_of(kResultRefreshing));
      return handle;
    default:
      send_query(state, std::move(context));
      return handle;
  }
}

}  // namespace crateway
