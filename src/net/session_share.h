// SessionShare: what the connections of one request layer share although each has a connection
// cache (a multi handle) of its own: TLS sessions, so that a new connection to a host already met
// resumes its session instead of verifying the certificate chain anew, and resolved host names,
// so that it skips the lookup. The connection pool owns one and attaches it to every easy handle
// it makes. libcurl calls lock() and unlock() from every thread that uses or closes one of those
// handles; each kind of shared data has a mutex of its own, locked and unlocked by libcurl alone.
// Connections themselves are not shared this way: the pool keeps each in a slot of its own so
// that it can choose which one a request gets.
#ifndef CRATEWAY_NET_SESSION_SHARE_H
#define CRATEWAY_NET_SESSION_SHARE_H

#include <array>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace crateway::net {

class SessionShare {
 public:
  SessionShare();
  SessionShare(const SessionShare&) = delete;
  SessionShare& operator=(const SessionShare&) = delete;

  // The share handle to attach to an easy handle, or null when libcurl could not make one:
  // connections then simply resolve and handshake on their own.
  CURLSH* handle() const { return handle_.get(); }

 private:
  struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };

  static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
  static void unlock(CURL* handle, curl_lock_data data, void* self);
  std::mutex& mutex_for(curl_lock_data data);

  // Declared before the handle: its clean-up still takes them.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
  std::unique_ptr<CURLSH, ShareDeleter> handle_;
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_SESSION_SHARE_H
