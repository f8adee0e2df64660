// SigpipeBlock over the POSIX signal mask of the calling thread (see sigpipe_block.h).
#include "net/sigpipe_block.h"

#include <pthread.h>

#include <ctime>

namespace crateway::net {
namespace {

sigset_t sigpipe_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

SigpipeBlock::SigpipeBlock() {
  const sigset_t pipe_only = sigpipe_only();
  // previous_ is a mask to go back to only when this call succeeds; blocked_ tells the destructor
  // so.
  blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_) == 0;
}

SigpipeBlock::~SigpipeBlock() {
  if (!blocked_) {
    return;
  }
  const sigset_t pipe_only = sigpipe_only();
  sigset_t pending;
  const timespec no_wait{0, 0};
  // A SIGPIPE still pending could be delivered the moment the old mask returns, so it is taken off
  // first; the zero timeout keeps this from waiting.
  while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
         sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace crateway::net
