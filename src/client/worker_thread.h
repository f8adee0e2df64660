// The client's worker thread: a one-second tick grid while the client lives (the idle close of
// the client's released readers; device heartbeat and playlist upkeep while logged in; the list
// refresh once a minute), on which it wakes only for the ticks with work, then, woken by the
// shutdown, the final clean-up of the ClientState after crateway_close. Started at the end of
// start-up and never joined; the last close waits for it (os::wait_for_detached_threads).
#ifndef CRATEWAY_CLIENT_WORKER_THREAD_H
#define CRATEWAY_CLIENT_WORKER_THREAD_H

namespace crateway {

struct ClientState;

// Starts the worker for state; false when the thread could not be created. From then on the
// worker owns state and frees it after shutdown.
bool start_worker_thread(ClientState* state);

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_WORKER_THREAD_H
