// The worker's loop. Every timing rule here reads the process clock, so tests drive the ticks.
#include "client/worker_thread.h"

#include <memory>
#include <optional>

#include "client/client.h"
#include "client/heartbeat.h"
#include "os/clock.h"
#include "os/thread.h"

namespace crateway {
namespace {

constexpr uint32_t kTickMs = 1000;
constexpr int kTicksPerCycle = 60;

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

// One tick; false once the client is shutting down and the state has been freed.
bool run_tick(ClientState* state, int tick) {
  os::clock().sleep_ms(kTickMs);
  // Before the client lock: closing a reader waits on the library, whose threads take it.
  if (!state->lock.shutting_down.load() && state->host.open_tracks.close_idle) {
    state->host.open_tracks.close_idle(*state);
  }
  const std::optional<ClientLock> lock = lock_if_running(*state);
  if (!lock) {
    final_clean_up(state);
    return false;
  }
  if (state->client->login_state == kLoggedIn) {
    if (tick % 2 == 1 && state->play.heartbeat_active.load()) {
      send_heartbeat(*state);
    }
    if (state->worker_jobs.every_tick) {
      state->worker_jobs.every_tick(*state);
    }
  }
  return true;
}

void refresh_playlist_list(ClientState* state) {
  const std::optional<ClientLock> lock = lock_if_running(*state);
  if (lock && state->client->login_state == kLoggedIn && state->worker_jobs.every_minute) {
    state->worker_jobs.every_minute(*state);
  }
}

void run_worker(ClientState* state) {
  for (;;) {
    for (int tick = 0; tick < kTicksPerCycle; ++tick) {
      if (!run_tick(state, tick)) {
        return;
      }
    }
    refresh_playlist_list(state);
  }
}

}  // namespace

bool start_worker_thread(ClientState* state) {
  return os::start_detached_thread([state] { run_worker(state); });
}

}  // namespace crateway
