// The transport codes: what a request callback receives in ApiResponse::status when no usable
// HTTP answer was obtained, plus the progress code. The texts reach the host in status reports.
// Constants and a pure function: callable from any thread.
#ifndef CRATEWAY_NET_TRANSPORT_CODE_H
#define CRATEWAY_NET_TRANSPORT_CODE_H

#include <cstdint>

namespace crateway {

enum TransportCode : int32_t {
  kTransportOutOfMemory = 1,  // also: the request could not be started at all
  kTransportFileError = 2,
  kTransportSocketError = 3,
  kTransportInvalidResponse = 4,
  kTransportTooManyRedirections = 5,
  kTransportCanceled = 6,
  kTransportProgress = 7,  // a progress call, never an outcome
};

// The text of a transport code ("Out of memory." ... "Buffering..."), or null for any other
// value, so callers can fall back to a text of their own.
const char* transport_code_text(int32_t code);

}  // namespace crateway

#endif  // CRATEWAY_NET_TRANSPORT_CODE_H
