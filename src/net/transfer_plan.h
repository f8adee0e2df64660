// TransferPlan: everything one request needs once it has left the caller, copied out of the
// ApiRequest and the request layer when it starts. It moves to the request's thread and is used
// there only.
#ifndef CRATEWAY_NET_TRANSFER_PLAN_H
#define CRATEWAY_NET_TRANSFER_PLAN_H

#include <optional>
#include <string>

#include "net/cancel_signal.h"
#include "net/name_value_list.h"

namespace crateway::net {

struct TransferPlan {
  std::string url;
  std::string method;
  NameValueList headers;                     // fixed headers, then the request's own, in order
  std::optional<std::string> authorization;  // the value stored when the request started
  std::optional<std::string> body;
  std::string content_type;  // of the body
  bool streamed = false;     // fetch: deliver blocks instead of collecting
  CancelSignalRef cancel;    // the caller's signal that ends the request, or null
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_TRANSFER_PLAN_H
