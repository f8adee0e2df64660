// Waiting for a client: see client_idle.h.
#include "support/client_idle.h"

#include <thread>

#include "api/slot_table.h"

namespace crateway::testing {

bool wait_for_client(int32_t slot, const std::function<bool(const ClientState&)>& condition,
                     std::chrono::milliseconds limit) {
  ClientState& state = *slot_client(slot)->state;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      // The inner block releases the lock before the sleep. Held through it, the lock would keep
      // out the very threads being waited for. The condition is tested before the deadline, so it
      // is checked at least once even with a limit of zero.
      const ClientLock held(state.lock.mutex);
      if (condition(state)) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool wait_until_idle(int32_t slot) {
  return wait_for_client(slot,
                         [](const ClientState& state) { return state.requests.in_flight == 0; });
}

}  // namespace crateway::testing
