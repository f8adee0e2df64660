// TransferPlan: everything one request needs once it has left the caller, copied out of the
// ApiRequest and the request layer when it starts; Transfer: the plan with the callback that
// gets the answer. A Transfer is made by send or fetch on the caller's thread and handed to the
// transfer loop, whose thread alone uses it from then on.
#ifndef CRATEWAY_NET_TRANSFER_PLAN_H
#define CRATEWAY_NET_TRANSFER_PLAN_H

#include <memory>
#include <optional>
#include <string>

#include "net/api_response.h"
#include "net/cancel_signal.h"
#include "net/http_exchange.h"
#include "net/name_value_list.h"
#include "net/transfer_class.h"

namespace crateway::net {

struct TransferPlan {
  std::string url;
  std::string method;
  NameValueList headers;                     // fixed headers, then the request's own, in order
  std::optional<std::string> authorization;  // the value stored when the request started
  std::optional<std::string> body;
  std::string content_type;         // of the body
  bool streamed = false;            // fetch: deliver blocks instead of collecting
  CancelSignalRef cancel;           // the caller's signal that ends the request, or null
  TransferClassRef transfer_class;  // whom a fetch's bytes are for; null: never held
  // A connection of its own beside the kept ones (the spare connection's exchange).
  bool new_connection = false;
};

struct Transfer {
  std::optional<TransferPlan> plan;  // none for a request that could not be built
  std::shared_ptr<const TransportSettings> settings;
  ApiCallback callback = nullptr;  // null for the spare connection's exchange: no answer wanted
  void* context = nullptr;
  std::unique_ptr<Transfer> next;  // in the loop's queue of transfers to start
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_TRANSFER_PLAN_H
