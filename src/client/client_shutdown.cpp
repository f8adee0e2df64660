// Client shutdown, run by crateway_close on the host's thread. The ClientState itself is freed
// later by the worker thread, once the answers of every request still in flight have arrived.
#include "client/client.h"
#include "library/library.h"

namespace crateway {

void shutdown_client(Client& client) {
  ClientState& state = *client.state;
  os::recursive_mutex::scoped_lock held(state.lock);
  state.shutting_down = true;
  if (state.library) {
    // Destroying the library joins threads that take the client lock.
    held.unlock();
    {
      std::unique_lock<std::shared_mutex> gate(state.library_gate);
      state.library.reset();
    }
    held.lock();
  }
  state.worker_guard = false;
}

}  // namespace crateway
