// PendingRequest: a request that was answered 401 and waits for the token refresh it started.
// The query gate makes it and hands it to the refresh (start_refresh_and_unlock), which keeps it
// in the client state; the end of the refresh sends it again or answers it, and a heartbeat
// answered 409 answers it meanwhile. Destroyed unanswered (a client closing meanwhile), it drops
// its request quietly. Every call is made with the client lock held, on the request thread of
// the answer that ends the wait.
#ifndef CRATEWAY_CLIENT_PENDING_REQUEST_H
#define CRATEWAY_CLIENT_PENDING_REQUEST_H

#include <cstdint>

namespace crateway {

class PendingRequest {
 public:
  virtual ~PendingRequest() = default;

  // The refresh logged the user in again: the request goes out once more, and its own answer is
  // the only report.
  virtual void resend() = 0;
  // The request ends with result_code and its message.
  virtual void answer(int32_t result_code) = 0;
};

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_PENDING_REQUEST_H
