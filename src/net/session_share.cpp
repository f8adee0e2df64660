// SessionShare over a libcurl share handle (see session_share.h). The lock callbacks run on
// whichever thread libcurl is working for at the time.
#include "net/session_share.h"

namespace crateway::net {

SessionShare::SessionShare() {
  CURLSH* share = curl_share_init();
  if (share == nullptr) {
    return;
  }
  handle_.reset(share);
  const bool configured =
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SessionShare::lock) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SessionShare::unlock) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(this)) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  if (!configured) {
    handle_.reset();  // sharing without locks would race between the loop and the threads that
                      // close handles
  }
}

// libcurl pairs every lock with an unlock of the same data on the same thread, so the mutexes
// are locked and unlocked here by hand rather than held by a scope.
void SessionShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<SessionShare*>(self)->mutex_for(data).lock();
}

void SessionShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<SessionShare*>(self)->mutex_for(data).unlock();
}

// libcurl names only kinds below CURL_LOCK_DATA_LAST; anything else would share the share's own.
std::mutex& SessionShare::mutex_for(curl_lock_data data) {
  const auto index = static_cast<size_t>(data);
  return mutexes_[index < mutexes_.size() ? index : static_cast<size_t>(CURL_LOCK_DATA_SHARE)];
}

}  // namespace crateway::net
