// The messages of the result codes (see result_codes.h).
#include "vocabulary/result_codes.h"

namespace crateway {

const char* message_of(int32_t code) {
  switch (code) {
    case kResultLoginRequired:
      return "Login required.";
    case kResultRefreshing:
      return "Refreshing user, try again later.";
    case kResultConnectionFailed:
      return "Can't connect to Crateway.";
    case kResultOutOfMemory:
      return "Out of memory.";
    case kResultDiskError:
      return "Disk read/write error.";
    case kResultNotAuthorized:
      return "401 Not Authorized (not authenticated)";
    case kResultForbidden:
      return "403 Forbidden (user does not have rights)";
    case kResultNotFound:
      return "404 Not Found";
    default:
      return nullptr;
  }
}

}  // namespace crateway
