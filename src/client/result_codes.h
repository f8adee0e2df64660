// Codes and messages of the result callback: the outcome of every crateway_query and
// crateway_get_playlist. Distinct from the status callback's codes (3 is a connection failure
// here and "Stop playback." there) and from the track callback's load statuses.
#ifndef CRATEWAY_CLIENT_RESULT_CODES_H
#define CRATEWAY_CLIENT_RESULT_CODES_H

#include <cstdint>

namespace crateway {

enum ResultCode : int32_t {
  kResultOk = 0,
  kResultLoginRequired = 1,
  kResultRefreshing = 2,
  kResultConnectionFailed = 3,
  kResultOutOfMemory = 4,
  kResultDiskError = 5,
  kResultNotAuthorized = 6,
  kResultForbidden = 7,
  kResultNotFound = 8,
};

// The message of codes 1 to 8; null for 0 and for any other code. The texts are constants.
const char* message_of(int32_t code);

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_RESULT_CODES_H
