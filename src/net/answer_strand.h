// AnswerStrand: the answer of one request on its way from the transfer loop to the caller's
// callback. The loop posts what arrives (the head, pieces of body, the outcome) and goes on
// with its other transfers; a delivery thread (DeliveryPool) later runs the posted events
// through the request's AnswerDelivery, in the order posted, never two at once, so that the
// callback sees progress calls and then one final call exactly as the protocol says, and may
// take the client lock or write a file without holding up any other request's transfer.
//
// The loop keeps a request's backlog small: a request whose callback lags behind has its receive
// paused (backlogged()), and the strand wakes the loop once it has caught up; when the callback
// stops the request, stopped() turns true and the loop is woken to end the transfer.
//
// Threads and locks: post_* and the flags on the loop thread (post_code also on a caller's for a
// request that never reached the loop); deliver() on one delivery thread at a time. mutex_
// guards the queue; callbacks run with it released.
#ifndef CRATEWAY_NET_ANSWER_STRAND_H
#define CRATEWAY_NET_ANSWER_STRAND_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "net/answer_delivery.h"
#include "net/api_response.h"
#include "net/name_value_list.h"

namespace crateway::net {

class DeliveryPool;

class AnswerStrand : public std::enable_shared_from_this<AnswerStrand> {
 public:
  // A request's backlog beyond which its receive pauses; it goes on once the callback has taken
  // all but kResumeBacklogBytes.
  static constexpr size_t kPauseBacklogBytes = 2 * 1024 * 1024;
  static constexpr size_t kResumeBacklogBytes = 512 * 1024;

  // The loop's wake-up descriptor is written to (from the delivery thread) when the loop has
  // something to do for this request: it stopped, or its backlog shrank after the loop paused
  // it. The descriptor outlives every strand.
  AnswerStrand(ApiCallback callback, void* context, bool streamed, DeliveryPool& pool, int wake_fd);

  void post_head(int32_t status, int64_t content_length, const NameValueList& headers);
  void post_body(std::string bytes);
  void post_status(int32_t status);
  void post_code(int32_t code);

  // The callback returned false (or the size limit was reached): nothing more is delivered.
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Whether the callback lags so far behind that the receive must pause. Marks the strand as
  // waited for, so that it wakes the loop when it has caught up.
  bool backlogged();

  // Runs the next posted event; on a delivery thread. True when more wait: the strand is then
  // to be queued again (behind the others, so that one busy request does not hold a thread).
  bool deliver();

  // The intrusive link of DeliveryPool's queue of strands with events to run.
  std::shared_ptr<AnswerStrand> next_ready;

 private:
  struct Event {
    enum class Kind { head, body, status, code };
    Kind kind;
    int32_t value = 0;  // the status or code
    int64_t content_length = -1;
    NameValueList headers;
    std::string bytes;
  };

  void post(Event event);
  // Runs one event; false once the request is over for the callback.
  bool run(Event& event);

  AnswerDelivery delivery_;  // used by the delivering thread alone
  DeliveryPool& pool_;
  const int wake_fd_;
  std::mutex mutex_;
  std::deque<Event> events_;  // guarded by mutex_
  size_t queued_bytes_ = 0;   // guarded by mutex_
  bool scheduled_ = false;    // guarded by mutex_: in the pool's queue or being delivered
  bool loop_waits_ = false;   // guarded by mutex_: the loop paused the receive for the backlog
  std::atomic<bool> stopped_{false};
  bool over_ = false;  // the delivering thread's: the final call was made or the request stopped
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_ANSWER_STRAND_H
