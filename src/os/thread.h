// Thread creation for the library's own threads: one per network request, the client's worker,
// and the play-event threads. All of them run at background priority so that the host's audio
// and UI threads always win the processor, and each carries a name of its own, so that a
// profiler of the host tells them from the host's threads.
#ifndef CRATEWAY_OS_THREAD_H
#define CRATEWAY_OS_THREAD_H

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace crateway::os {

// The name every thread of the library starts with, until its body names it for its role.
inline constexpr const char* kLibraryThreadName = "crateway";

// Starts body on a new detached thread that first lowers its own priority and takes the
// library's thread name. Returns false when no thread could be created; body is then not run.
bool start_detached_thread(std::function<void()> body) noexcept;

// Waits, up to limit_ms of real time, until no thread started by start_detached_thread runs its
// body any more (the calling thread aside, when it is one of them); true when none does. The
// last crateway_close waits so, so that a host which exits or unloads the plug-in right after
// does not find a library thread still at work.
bool wait_for_detached_threads(uint32_t limit_ms) noexcept;

// Names the calling thread for a profiler or /proc; the kernel keeps the first 15 bytes. A
// failure leaves the old name, which is harmless.
void name_this_thread(const std::string& name) noexcept;
// The same for another thread of this process, so that its name is there before its creator
// goes on, whatever the new thread has run by then.
void name_thread(std::thread& thread, const std::string& name) noexcept;

// The name of a thread with this role in this client slot: "cw<slot>-<role>".
std::string thread_name(int32_t slot, const char* role);

// Lowers the calling thread's processor and disk priority (background mode).
void enter_background_mode() noexcept;

}  // namespace crateway::os

#endif  // CRATEWAY_OS_THREAD_H
