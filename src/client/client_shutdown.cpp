// Client shutdown, run by crateway_close on the host's thread. The ClientState itself is freed
// later by the worker thread, once the answers of every request still in flight have arrived;
// shutdown cancels those requests, so their answers come at once whatever the network does.
#include "client/client.h"
#include "library/library.h"
#include "net/i_networking.h"

namespace crateway {

void shutdown_client(Client& client) {
  ClientState& state = *client.state;
  ClientLock lock(state.lock.mutex);
  state.lock.shutting_down = true;
  if (state.library) {
    // Destroying the library joins threads that take the client lock.
    lock.unlock();
    {
      std::unique_lock<std::shared_mutex> gate(state.library_gate);
      state.library.reset();
    }
    lock.lock();
  }
  // Only now: the library's own transfers (play-event posts, track loads) ended with it,
  // quietly, whereas a load cut from here would count as failed and leave the locker.
  state.request_layer->cancel_all();
  state.requests.shut_down = true;
  state.requests.settled.notify_all();
  state.play.worker_wake.raise();  // its final clean-up comes at its next tick
}

}  // namespace crateway
