// ConnectionPool over libcurl multi and easy handles (see connection_pool.h). Handles are made
// and closed outside mutex_, on the thread that borrows, gives back or drops them, with SIGPIPE
// blocked while their connections close.
#include "net/connection_pool.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "net/sigpipe_block.h"
#include "os/clock.h"

namespace crateway::net {
namespace {

// libcurl's process-wide initialisation, made once, before the first handle of any layer.
bool initialise_libcurl() {
  // The result is kept in a static, so each later pool gets the outcome of the one initialisation,
  // including a failure.
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return initialised;
}

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

// A multi handle whose connection cache holds at most one connection; closing it closes the
// connection.
class ConnectionSlot {
 public:
  // Returns null when the allocation, the multi handle or its connection limit fails; what was
  // already made is released by its unique_ptr.
  static std::unique_ptr<ConnectionSlot> make() {
    std::unique_ptr<ConnectionSlot> slot(new (std::nothrow) ConnectionSlot());
    if (!slot || !slot->multi_ ||
        curl_multi_setopt(slot->multi_.get(), CURLMOPT_MAXCONNECTS, 1L) != CURLM_OK) {
      return nullptr;
    }
    return slot;
  }

  CURLM* multi() const { return multi_.get(); }

 private:
  ConnectionSlot() : multi_(curl_multi_init()) {}

  std::unique_ptr<CURLM, MultiDeleter> multi_;
};

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::unique_ptr<ConnectionSlot> slot,
                             std::unique_ptr<CURL, EasyDeleter> easy, std::string origin,
                             uint64_t generation)
    : pool_(&pool),
      slot_(std::move(slot)),
      easy_(std::move(easy)),
      origin_(std::move(origin)),
      generation_(generation) {}

// Moving empties both handles of the source, so its destructor returns early and the slot is given
// back or closed only once.
ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_),
      slot_(std::move(other.slot_)),
      easy_(std::move(other.easy_)),
      origin_(std::move(other.origin_)),
      generation_(other.generation_),
      kept_(other.kept_) {}

ConnectionPool::Lease::~Lease() {
  if (!slot_ && !easy_) {
    return;
  }
  const SigpipeBlock no_sigpipe;
  // The easy handle goes first, because give_back may hand the slot to another thread at once.
  easy_.reset();
  if (slot_ && kept_) {
    pool_->give_back(std::move(slot_), origin_, generation_);
  }
  // A slot that was not kept is closed here and not by the member's own destructor, which would
  // run after no_sigpipe is gone. After a give-back slot_ is already null.
  slot_.reset();
}

CURLM* ConnectionPool::Lease::multi() const {
  return slot_->multi();
}

// libcurl_ready_ is declared before share_, so libcurl is initialised before the share is built.
// Reordering the members would break that.
ConnectionPool::ConnectionPool() : libcurl_ready_(initialise_libcurl()) {}

ConnectionPool::~ConnectionPool() {
  drop();
}

// Chooses a slot under mutex_, then closes expired slots and makes handles after releasing it. An
// empty lease means libcurl was not ready or a handle could not be made, so callers must test the
// lease before use.
ConnectionPool::Lease ConnectionPool::borrow(const std::string& origin, Reuse reuse) {
  if (!libcurl_ready_) {
    return {};
  }
  SlotList closing;
  SlotList taken;
  uint64_t generation = 0;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    const uint64_t now_ms = os::clock().monotonic_ms();
    take_expired(now_ms, closing);
    const auto idle = idle_.find(origin);
    if (idle != idle_.end() && reuse != Reuse::none) {
      SlotList& slots = idle->second;
      // The back slot is the one most recently returned, and a list in idle_ is never empty. For
      // one idle for 3500 ms, Reuse::any takes it, while recent_only leaves it and gets a new
      // slot.
      if (reuse == Reuse::any || now_ms - slots.back().idle_since_ms <= kRecentMs) {
        taken.splice(taken.end(), slots, std::prev(slots.end()));
        if (slots.empty()) {
          idle_.erase(idle);
        }
      }
    }
    // Read under the same lock as the slot is taken, so a drop() from here on makes the lease's
    // number stale.
    generation = generation_;
  }
  close(closing);
  std::unique_ptr<ConnectionSlot> slot =
      taken.empty() ? ConnectionSlot::make() : std::move(taken.front().slot);
  std::unique_ptr<CURL, Lease::EasyDeleter> easy = new_easy_handle();
  if (!slot || !easy) {
    return {};
  }
  return Lease(*this, std::move(slot), std::move(easy), origin, generation);
}

// Expired slots are skipped in the count but not closed; that is left to the next borrow or
// give-back. A slot idle for exactly 60000 ms still counts.
size_t ConnectionPool::idle_count(const std::string& origin) {
  const std::lock_guard<std::mutex> held(mutex_);
  const auto idle = idle_.find(origin);
  if (idle == idle_.end()) {
    return 0;
  }
  const uint64_t now_ms = os::clock().monotonic_ms();
  return static_cast<size_t>(std::count_if(
      idle->second.begin(), idle->second.end(),
      [now_ms](const IdleSlot& slot) { return now_ms - slot.idle_since_ms <= kIdleLimitMs; }));
}

void ConnectionPool::drop() {
  SlotList closing;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    // Marks every slot now on loan as outdated. A lease borrowed at generation 4 comes back after
    // the move to 5, fails the comparison in give_back and is closed.
    ++generation_;
    for (auto& [origin, slots] : idle_) {
      closing.splice(closing.end(), slots);
    }
    idle_.clear();
  }
  close(closing);
}

void ConnectionPool::give_back(std::unique_ptr<ConnectionSlot> slot, const std::string& origin,
                               uint64_t generation) {
  SlotList returned;
  try {
    // The list node is allocated before the lock is taken; from here the slot only moves by
    // splicing, which can't fail.
    returned.push_back(IdleSlot{nullptr, 0});
  } catch (const std::bad_alloc&) {
    return;  // no room to keep it: it closes here
  }
  returned.front().slot = std::move(slot);
  SlotList closing;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    const uint64_t now_ms = os::clock().monotonic_ms();
    // Stamped under the lock and then appended at the end, which keeps each list ordered oldest
    // first, as take_expired and borrow need.
    returned.front().idle_since_ms = now_ms;
    take_expired(now_ms, closing);
    if (generation == generation_) {  // else dropped while in use
      try {
        SlotList& slots = idle_[origin];
        slots.splice(slots.end(), returned);
        // Each return adds one slot, so removing one is enough: the ninth pushes out the oldest.
        if (slots.size() > kIdlePerOrigin) {
          closing.splice(closing.end(), slots, slots.begin());
        }
      } catch (const std::bad_alloc&) {
        // No room for the origin's entry: the slot closes below.
      }
    }
    // Empty if the slot was stored above; otherwise it still holds the slot, which is then closed
    // after the lock is released.
    closing.splice(closing.end(), returned);
  }
  close(closing);
}

// Relies on the oldest-first order and stops at the first slot still fresh: with idle times of
// 70000, 61000 and 2000 ms, the first two move to closing. Origins left with no slot are erased,
// which keeps the rule that no list in idle_ is empty.
void ConnectionPool::take_expired(uint64_t now_ms, SlotList& closing) {
  for (auto idle = idle_.begin(); idle != idle_.end();) {
    SlotList& slots = idle->second;
    auto fresh = slots.begin();
    while (fresh != slots.end() && now_ms - fresh->idle_since_ms > kIdleLimitMs) {
      ++fresh;
    }
    closing.splice(closing.end(), slots, slots.begin(), fresh);
    idle = slots.empty() ? idle_.erase(idle) : std::next(idle);
  }
}

// Must be called without mutex_, since closing connections can take time. The early return spares
// blocking the signal when there is nothing to close.
void ConnectionPool::close(SlotList& closing) {
  if (closing.empty()) {
    return;
  }
  const SigpipeBlock no_sigpipe;
  closing.clear();
}

// Without a share the handle is still returned and just shares nothing. If attaching an existing
// share fails, the result is null and borrow returns an empty lease.
std::unique_ptr<CURL, ConnectionPool::Lease::EasyDeleter> ConnectionPool::new_easy_handle() const {
  std::unique_ptr<CURL, Lease::EasyDeleter> easy(curl_easy_init());
  if (easy && share_.handle() != nullptr &&
      curl_easy_setopt(easy.get(), CURLOPT_SHARE, share_.handle()) != CURLE_OK) {
    easy.reset();
  }
  return easy;
}

}  // namespace crateway::net
