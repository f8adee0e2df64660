// ConnectionPool over libcurl multi and easy handles (see connection_pool.h). Pairs are made and
// closed outside mutex_, on the thread that borrows, gives back or drops them, with SIGPIPE
// blocked while their connections close.
#include "net/connection_pool.h"

#include <iterator>
#include <new>
#include <utility>

#include "net/sigpipe_block.h"
#include "os/clock.h"

namespace crateway::net {
namespace {

// libcurl's process-wide initialisation, made once, before the first handle of any layer.
bool initialise_libcurl() {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return initialised;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

// One multi handle whose connection cache holds at most one connection, and the easy handle that
// runs the exchanges over it. The easy handle is outside the multi handle between exchanges, so
// the easy handle goes first; closing the multi handle closes the connection.
class HandlePair {
 public:
  static std::unique_ptr<HandlePair> make(const SessionShare& share) {
    std::unique_ptr<HandlePair> pair(new (std::nothrow) HandlePair());
    if (!pair || !pair->multi_ || !pair->easy_ ||
        curl_multi_setopt(pair->multi_.get(), CURLMOPT_MAXCONNECTS, 1L) != CURLM_OK) {
      return nullptr;
    }
    if (share.handle() != nullptr &&
        curl_easy_setopt(pair->easy_.get(), CURLOPT_SHARE, share.handle()) != CURLE_OK) {
      return nullptr;
    }
    return pair;
  }

  // Back to libcurl's defaults: nothing of the previous exchange (its URL, its headers, its
  // Authorization value) carries over to the next. The connection stays in the multi handle,
  // the share stays attached.
  void reset() { curl_easy_reset(easy_.get()); }

  CURL* easy() const { return easy_.get(); }
  CURLM* multi() const { return multi_.get(); }

 private:
  HandlePair() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}

  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURL, EasyDeleter> easy_;  // declared last: cleaned up first
};

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::unique_ptr<HandlePair> pair,
                             std::string origin, uint64_t generation)
    : pool_(&pool), pair_(std::move(pair)), origin_(std::move(origin)), generation_(generation) {}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_),
      pair_(std::move(other.pair_)),
      origin_(std::move(other.origin_)),
      generation_(other.generation_),
      kept_(other.kept_) {}

ConnectionPool::Lease::~Lease() {
  if (!pair_) {
    return;
  }
  if (kept_) {
    pool_->give_back(std::move(pair_), origin_, generation_);
    return;
  }
  const SigpipeBlock no_sigpipe;
  pair_.reset();
}

CURL* ConnectionPool::Lease::easy() const {
  return pair_->easy();
}

CURLM* ConnectionPool::Lease::multi() const {
  return pair_->multi();
}

ConnectionPool::ConnectionPool() : libcurl_ready_(initialise_libcurl()) {}

ConnectionPool::~ConnectionPool() {
  drop();
}

ConnectionPool::Lease ConnectionPool::borrow(const std::string& origin, Reuse reuse) {
  if (!libcurl_ready_) {
    return {};
  }
  PairList closing;
  PairList taken;
  uint64_t generation = 0;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    const uint64_t now_ms = os::clock().monotonic_ms();
    take_expired(now_ms, closing);
    const auto idle = idle_.find(origin);
    if (idle != idle_.end()) {
      PairList& pairs = idle->second;
      if (reuse == Reuse::any || now_ms - pairs.back().idle_since_ms <= kRecentMs) {
        taken.splice(taken.end(), pairs, std::prev(pairs.end()));
        if (pairs.empty()) {
          idle_.erase(idle);
        }
      }
    }
    generation = generation_;
  }
  close(closing);
  std::unique_ptr<HandlePair> pair =
      taken.empty() ? HandlePair::make(share_) : std::move(taken.front().pair);
  if (!pair) {
    return {};
  }
  pair->reset();
  return Lease(*this, std::move(pair), origin, generation);
}

void ConnectionPool::drop() {
  PairList closing;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    ++generation_;
    for (auto& [origin, pairs] : idle_) {
      closing.splice(closing.end(), pairs);
    }
    idle_.clear();
  }
  close(closing);
}

void ConnectionPool::give_back(std::unique_ptr<HandlePair> pair, const std::string& origin,
                               uint64_t generation) {
  PairList returned;
  try {
    returned.push_back(IdlePair{nullptr, 0});
  } catch (const std::bad_alloc&) {
    const SigpipeBlock no_sigpipe;
    pair.reset();  // no room to keep it
    return;
  }
  returned.front().pair = std::move(pair);
  PairList closing;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    const uint64_t now_ms = os::clock().monotonic_ms();
    returned.front().idle_since_ms = now_ms;
    take_expired(now_ms, closing);
    if (generation == generation_) {  // else dropped while in use
      try {
        PairList& pairs = idle_[origin];
        pairs.splice(pairs.end(), returned);
        if (pairs.size() > kIdlePerOrigin) {
          closing.splice(closing.end(), pairs, pairs.begin());
        }
      } catch (const std::bad_alloc&) {
        // No room for the origin's entry: the pair closes below.
      }
    }
    closing.splice(closing.end(), returned);
  }
  close(closing);
}

void ConnectionPool::take_expired(uint64_t now_ms, PairList& closing) {
  for (auto idle = idle_.begin(); idle != idle_.end();) {
    PairList& pairs = idle->second;
    auto fresh = pairs.begin();
    while (fresh != pairs.end() && now_ms - fresh->idle_since_ms > kIdleLimitMs) {
      ++fresh;
    }
    closing.splice(closing.end(), pairs, pairs.begin(), fresh);
    idle = pairs.empty() ? idle_.erase(idle) : std::next(idle);
  }
}

void ConnectionPool::close(PairList& closing) {
  if (closing.empty()) {
    return;
  }
  const SigpipeBlock no_sigpipe;
  closing.clear();
}

}  // namespace crateway::net
