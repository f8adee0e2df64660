// Thread creation for the library's own threads: one per network request, the client's worker,
// and the play-event threads. All of them run at background priority so that the host's audio
// and UI threads always win the processor.
#ifndef CRATEWAY_OS_THREAD_H
#define CRATEWAY_OS_THREAD_H

#include <functional>

namespace crateway::os {

// Starts body on a new detached thread that first lowers its own priority. Returns false when
// no thread could be created; body is then not run.
bool start_detached_thread(std::function<void()> body) noexcept;

// Lowers the calling thread's processor and disk priority (background mode).
void enter_background_mode() noexcept;

}  // namespace crateway::os

#endif  // CRATEWAY_OS_THREAD_H
