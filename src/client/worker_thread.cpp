// The worker's loop. It keeps the one-second tick grid and the sixty-tick cycle, but sleeps
// through the ticks that have nothing to do: it wakes at the first tick at which a released
// reader's idle close is due, a heartbeat is due while playing, the playlist upkeep has
// placeholders to fetch, or the cycle ends with the list refresh; whoever hands it earlier work
// raises the client's worker wake. The shutdown wakes it too, and it frees the client at once.
// Every timing rule here reads the process clock, so tests drive the ticks.
#include "client/worker_thread.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "client/client.h"
#include "client/heartbeat.h"
#include "client/track_access.h"
#include "os/clock.h"
#include "os/thread.h"

namespace crateway {
namespace {

constexpr uint64_t kTickMs = 1000;
constexpr uint64_t kTicksPerCycle = 60;

// Waits until every request has been answered and shutdown has finished, then frees the state:
// answer handlers may still be running until in_flight drops to zero.
void final_clean_up(ClientState* state) {
  os::clock().waiting_for_others();
  {
    ClientLock lock(state->lock.mutex);
    RequestBook& requests = state->requests;
    requests.settled.wait(lock,
                          [&requests] { return requests.in_flight <= 0 && requests.shut_down; });
  }
  delete state;
}

// What the worker knows of its work when it plans its next wake-up.
struct Outlook {
  bool shutting_down = false;
  bool logged_in = false;
  bool playing = false;
  std::optional<uint64_t> idle_close_ms;  // when the client's first released reader is due
};

class Worker {
 public:
  explicit Worker(ClientState* state) : state_(state), start_ms_(os::clock().monotonic_ms()) {}

  void run() {
    os::WakeSignal& wake = state_->play.worker_wake;
    for (;;) {
      const uint32_t seen = wake.generation();
      const Outlook seen_now = outlook();
      if (seen_now.shutting_down) {
        // At once rather than at the next tick: the last close waits for this thread to end.
        final_clean_up(state_);
        return;
      }
      const uint64_t tick = next_busy_tick(seen_now);
      const uint64_t now = os::clock().monotonic_ms();
      const uint64_t at = tick_time(tick);
      if (now < at && !os::clock().wait_ms(static_cast<uint32_t>(at - now), wake, seen)) {
        // New work: the ticks passed meanwhile had none, the next one may have some.
        next_tick_ = std::max(next_tick_, first_tick_from(os::clock().monotonic_ms()));
        upkeep_wanted_ = true;
        continue;
      }
      // Ticks a whole tick or more in the past are skipped, not caught up: after the machine
      // slept, the current tick does their work once (one heartbeat, not a burst of them).
      const uint64_t current = first_tick_from(os::clock().monotonic_ms());
      if (current > tick + 1) {
        next_tick_ = current;
        continue;
      }
      if (!run_tick(tick)) {
        return;
      }
      next_tick_ = tick + 1;
    }
  }

 private:
  // Tick n runs n + 1 tick lengths after the worker started.
  uint64_t tick_time(uint64_t tick) const { return start_ms_ + (tick + 1) * kTickMs; }

  uint64_t first_tick_from(uint64_t now) const {
    const uint64_t ticks = (now - start_ms_ + kTickMs - 1) / kTickMs;
    return ticks == 0 ? 0 : ticks - 1;
  }

  Outlook outlook() {
    Outlook seen;
    // Without the client lock: the table of open tracks has its own.
    if (state_->host.open_tracks.next_idle_close) {
      seen.idle_close_ms = state_->host.open_tracks.next_idle_close(*state_);
    }
    seen.playing = state_->play.heartbeat_active.load();
    const std::optional<ClientLock> lock = lock_if_running(*state_);
    seen.shutting_down = !lock;
    seen.logged_in = lock && state_->client->login_state == kLoggedIn;
    return seen;
  }

  // The first tick from next_tick_ on with something to do; the cycle's last tick always has
  // (the list refresh, or at least a look at the login state).
  uint64_t next_busy_tick(const Outlook& seen) const {
    for (uint64_t tick = next_tick_;; ++tick) {
      const bool heartbeat = seen.playing && tick % 2 == 1;
      if (tick % kTicksPerCycle == kTicksPerCycle - 1 ||
          (seen.idle_close_ms && tick_time(tick) >= *seen.idle_close_ms) ||
          (seen.logged_in && (heartbeat || upkeep_wanted_))) {
        return tick;
      }
    }
  }

  // One tick; false once the client is shutting down and the state has been freed.
  bool run_tick(uint64_t tick) {
    ClientState* state = state_;
    // Before the client lock: closing a reader waits on the library, whose threads take it.
    if (!state->lock.shutting_down.load() && state->host.open_tracks.close_idle) {
      state->host.open_tracks.close_idle(*state);
    }
    if (!state->lock.shutting_down.load()) {
      // A deck that stopped reporting and reading lets the link go (its own events and reports
      // tell the rest as they come).
      review_track_plays(*state);
    }
    {
      const std::optional<ClientLock> lock = lock_if_running(*state);
      if (!lock) {
        final_clean_up(state);
        return false;
      }
      if (state->client->login_state == kLoggedIn) {
        if (tick % 2 == 1 && state->play.heartbeat_active.load()) {
          send_heartbeat(*state);
        }
        upkeep_wanted_ = state->worker_jobs.every_tick && state->worker_jobs.every_tick(*state);
      }
    }
    if (tick % kTicksPerCycle == kTicksPerCycle - 1) {
      refresh_playlist_list();
    }
    return true;
  }

  void refresh_playlist_list() {
    const std::optional<ClientLock> lock = lock_if_running(*state_);
    if (lock && state_->client->login_state == kLoggedIn && state_->worker_jobs.every_minute) {
      state_->worker_jobs.every_minute(*state_);
    }
  }

  ClientState* state_;
  const uint64_t start_ms_;
  uint64_t next_tick_ = 0;     // the first tick not run yet
  bool upkeep_wanted_ = true;  // until the upkeep says it has nothing left
};

}  // namespace

bool start_worker_thread(ClientState* state) {
  return os::start_detached_thread([state] {
    os::name_this_thread(os::thread_name(state->identity.slot, "worker"));
    Worker(state).run();
  });
}

}  // namespace crateway
