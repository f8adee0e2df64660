// Codes and messages of the result callback: the outcome of every crateway_query and
// crateway_get_playlist. Distinct from the status callback's codes (3 is a connection failure
// here and "Stop playback." there) and from the track callback's load statuses. Each code is
// its public twin from crateway.h. Constants and one pure function, usable from any thread.
#ifndef CRATEWAY_VOCABULARY_RESULT_CODES_H
#define CRATEWAY_VOCABULARY_RESULT_CODES_H

#include <cstdint>

#include "crateway/crateway.h"

namespace crateway {

enum ResultCode : int32_t {
  kResultOk = CRATEWAY_RESULT_OK,
  kResultLoginRequired = CRATEWAY_RESULT_LOGIN_REQUIRED,
  kResultRefreshing = CRATEWAY_RESULT_REFRESHING,
  kResultConnectionFailed = CRATEWAY_RESULT_CONNECTION,
  kResultOutOfMemory = CRATEWAY_RESULT_OUT_OF_MEMORY,
  kResultDiskError = CRATEWAY_RESULT_DISK,
  kResultNotAuthorized = CRATEWAY_RESULT_NOT_AUTHORIZED,
  kResultForbidden = CRATEWAY_RESULT_FORBIDDEN,
  kResultNotFound = CRATEWAY_RESULT_NOT_FOUND,
};

// The message of codes 1 to 8; null for 0 and for any other code. The texts are constants.
const char* message_of(int32_t code);

}  // namespace crateway

#endif  // CRATEWAY_VOCABULARY_RESULT_CODES_H
