// Texts of the transport codes (see transport_code.h).
#include "net/transport_code.h"

namespace crateway {

// Looks the code up in a switch of string literals, so the returned pointer stays valid for the
// whole run and is not freed; an HTTP status such as 404 matches no case and gives null.
const char* transport_code_text(int32_t code) {
  switch (code) {
    case kTransportOutOfMemory:
      return "Out of memory.";
    case kTransportFileError:
      return "File open/read/write error.";
    case kTransportSocketError:
      return "Network socket error. No internet?";
    case kTransportInvalidResponse:
      return "Invalid server response.";
    case kTransportTooManyRedirections:
      return "Too many redirections.";
    case kTransportCanceled:
      return "Canceled.";
    case kTransportProgress:
      return "Buffering...";
    default:
      return nullptr;
  }
}

}  // namespace crateway
