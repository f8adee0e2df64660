// ApiResponse and ApiCallback: how the request layer hands an answer, or a piece of one, to the
// caller of INetworking::send and fetch. The callback runs on one of the request layer's
// delivery threads (one at a time for a given request), never on the thread that called send or
// fetch, and with no lock of the layer held; everything an ApiResponse points to is valid only
// during that call.
#ifndef CRATEWAY_NET_API_RESPONSE_H
#define CRATEWAY_NET_API_RESPONSE_H

#include <cstdint>

#include "net/name_value_list.h"

namespace crateway {

struct ApiResponse {
  // send: the body received so far, zero-terminated (in the final 200 call the whole body).
  // fetch: the block just received in a status-7 call, null in the final call.
  // Null after a transport failure or an HTTP status other than 2xx.
  const char* data;
  // send: size of data; fetch: size of the block, or in the final call the total received.
  int32_t length;
  // 200 for any 2xx answer, another HTTP status, a transport code below 100 (transport_code.h),
  // or kTransportProgress for a progress call.
  int32_t status;
  int32_t announced;  // the answer's Content-Length, 0 when it had none
  int32_t received;   // bytes of the body received so far
  // The answer's headers in the order received; empty unless the answer was 2xx.
  const NameValueList& headers;
  // The HTTP status of the 2xx answer being read, as the service sent it (206 for a part of
  // the resource), in its progress calls and in its final call; 0 for any other call.
  int32_t answer_status;
};

// Returns true to go on receiving, false to stop: the request then ends without a final call.
using ApiCallback = bool (*)(void* context, const ApiResponse& response);

}  // namespace crateway

#endif  // CRATEWAY_NET_API_RESPONSE_H
