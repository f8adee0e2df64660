// SigpipeBlock: keeps SIGPIPE blocked on the calling thread for its lifetime. The HTTPS client
// holds one while an exchange gives its connection back, and the connection pool while it closes
// kept connections, on whichever thread drops them (the loop thread, which blocks the signal for
// good besides, or the host's in a logout or close): a server that hung up must not end the host.
// No lock; the mask is the thread's own.
#ifndef CRATEWAY_NET_SIGPIPE_BLOCK_H
#define CRATEWAY_NET_SIGPIPE_BLOCK_H

#include <signal.h>

namespace crateway::net {

// libcurl sends with MSG_NOSIGNAL, but blocking the signal also covers any write that does not;
// a SIGPIPE raised meanwhile is consumed before the previous mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t previous_;
  bool blocked_ = false;
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_SIGPIPE_BLOCK_H
