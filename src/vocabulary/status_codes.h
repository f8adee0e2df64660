// Codes of the status callback: login success, the authorisation URL to open, a failed login,
// the request to stop playback, and the logout URL. Distinct from the result codes and the load
// statuses. Each code is its public twin from crateway.h. Constants, usable from any thread.
#ifndef CRATEWAY_VOCABULARY_STATUS_CODES_H
#define CRATEWAY_VOCABULARY_STATUS_CODES_H

#include <cstdint>

#include "crateway/crateway.h"

namespace crateway {

enum StatusCode : int32_t {
  kStatusLoginSuccess = CRATEWAY_STATUS_LOGIN_SUCCESS,
  kStatusAuthorize = CRATEWAY_STATUS_AUTHORIZE,
  kStatusLoginFailed = CRATEWAY_STATUS_LOGIN_FAILED,
  kStatusStopPlayback = CRATEWAY_STATUS_STOP_PLAYBACK,
  kStatusLoggedOut = CRATEWAY_STATUS_LOGGED_OUT,
};

}  // namespace crateway

#endif  // CRATEWAY_VOCABULARY_STATUS_CODES_H
