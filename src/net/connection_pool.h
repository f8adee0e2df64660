// ConnectionPool: the kept connections of one request layer, so that a request to a host already
// met skips the TCP and TLS handshakes. libcurl keeps a connection in the connection cache of a
// multi handle, and any easy handle added to that multi handle uses that cache, so what the pool
// keeps is multi handles ("slots"), each with at most one connection, to one origin
// ("https://host:port"). The HTTPS client borrows a slot for each exchange, on the loop thread,
// together with an easy handle made for that exchange alone, and gives the slot back
// once the answer has been read to its end: before the request's final callback, which often
// starts the next request to the same host at once. A slot whose exchange was cancelled, stopped
// or failed is closed instead: its connection may hold half an answer.
//
// Easy handles are not kept: libcurl 7.88 carries state of an easy handle's last answer into its
// next transfer, curl_easy_reset or not, and an answer whose first header line is folded then
// reads memory freed with that last answer. So every exchange starts on a new one; what a kept
// one would hold lives elsewhere: the connection in the slot, TLS sessions and host names in the
// SessionShare.
//
// A connection idle for longer than kIdleLimitMs of the process clock (os::clock) is closed at
// the next borrow or give-back; drop() closes every idle one and makes the slots still in use be
// closed when they come back, so that no connection outlives a logout.
//
// Threads and locks: every member may be called from any thread; a lease belongs to its borrower
// alone. mutex_ guards the idle slots and the generation. It is taken last (a logout drops the
// pool under the client lock) and never held while a handle is made or closed. The pool outlives
// its leases: each transfer in the loop holds the layer's settings, which hold the pool.
#ifndef CRATEWAY_NET_CONNECTION_POOL_H
#define CRATEWAY_NET_CONNECTION_POOL_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "net/session_share.h"

namespace crateway::net {

class ConnectionSlot;

class ConnectionPool {
 public:
  // Servers close idle connections after a minute or sooner; ours go first.
  static constexpr uint64_t kIdleLimitMs = 60000;
  // A request that must not reach the server twice reuses only a connection that answered this
  // recently, well inside the idle time-out of any server (five seconds at the least), so that
  // the server cannot be closing it while the request is on its way.
  static constexpr uint64_t kRecentMs = 3000;
  // Idle slots kept per origin; as many as requests a client makes at once, at most.
  static constexpr size_t kIdlePerOrigin = 8;

  // What a borrower may be given.
  enum class Reuse {
    any,          // any idle connection to the origin
    recent_only,  // one that answered within kRecentMs, or else a new one
    none,         // a new one beside those kept, to be kept for a later exchange
  };

  // A borrowed slot and the easy handle for one exchange over it. The slot is closed when the
  // lease goes out of scope, unless keep() was called.
  class Lease {
   public:
    Lease() = default;  // nothing borrowed: libcurl could not make a handle
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    explicit operator bool() const { return slot_ != nullptr && easy_ != nullptr; }
    // New, with libcurl's defaults and the share attached.
    CURL* easy() const { return easy_.get(); }
    CURLM* multi() const;
    // The answer was read to its end: the connection may serve the next request.
    void keep() { kept_ = true; }

   private:
    friend class ConnectionPool;
    struct EasyDeleter {
      void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };

    Lease(ConnectionPool& pool, std::unique_ptr<ConnectionSlot> slot,
          std::unique_ptr<CURL, EasyDeleter> easy, std::string origin, uint64_t generation);

    ConnectionPool* pool_ = nullptr;
    std::unique_ptr<ConnectionSlot> slot_;
    std::unique_ptr<CURL, EasyDeleter> easy_;  // outside the slot's multi handle when it goes
    std::string origin_;
    uint64_t generation_ = 0;
    bool kept_ = false;
  };

  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The most recently used idle slot for origin that reuse allows, else a new one.
  Lease borrow(const std::string& origin, Reuse reuse);

  // Idle connections to origin that are not too old to be used.
  size_t idle_count(const std::string& origin);

  // Closes every idle connection; those in use are closed when their exchanges end.
  void drop();

 private:
  struct IdleSlot {
    std::unique_ptr<ConnectionSlot> slot;
    uint64_t idle_since_ms;
  };
  // Slots move between lists by splicing, which allocates nothing: a slot is never lost, nor
  // closed under mutex_, for want of memory.
  using SlotList = std::list<IdleSlot>;

  void give_back(std::unique_ptr<ConnectionSlot> slot, const std::string& origin,
                 uint64_t generation);
  void take_expired(uint64_t now_ms, SlotList& closing);  // mutex_ held
  static void close(SlotList& closing);
  std::unique_ptr<CURL, Lease::EasyDeleter> new_easy_handle() const;

  const bool libcurl_ready_;
  const SessionShare share_;  // declared before the slots: it must outlive them
  std::mutex mutex_;
  uint64_t generation_ = 0;               // guarded by mutex_; drop() moves it on
  std::map<std::string, SlotList> idle_;  // guarded by mutex_; per origin, oldest first
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_CONNECTION_POOL_H
