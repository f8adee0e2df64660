// AnswerStrand (see answer_strand.h): posted on the loop thread, delivered on a delivery thread.
#include "net/answer_strand.h"

#include <unistd.h>

#include <utility>

#include "net/delivery_pool.h"
#include "net/transport_code.h"

namespace crateway::net {
namespace {

void wake_loop(int wake_fd) {
  const uint64_t one = 1;
  // A full counter still wakes the loop; nothing else can fail here.
  (void)!write(wake_fd, &one, sizeof one);
}

}  // namespace

AnswerStrand::AnswerStrand(ApiCallback callback, void* context, bool streamed, DeliveryPool& pool,
                           int wake_fd)
    : delivery_(callback, context, streamed), pool_(pool), wake_fd_(wake_fd) {}

void AnswerStrand::post_head(int32_t status, int64_t content_length, const NameValueList& headers) {
  post(Event{Event::Kind::head, status, content_length, headers, {}});
}

void AnswerStrand::post_body(std::string bytes) {
  post(Event{Event::Kind::body, 0, -1, {}, std::move(bytes)});
}

void AnswerStrand::post_status(int32_t status) {
  post(Event{Event::Kind::status, status, -1, {}, {}});
}

void AnswerStrand::post_code(int32_t code) {
  post(Event{Event::Kind::code, code, -1, {}, {}});
}

bool AnswerStrand::backlogged() {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (queued_bytes_ < kPauseBacklogBytes) {
    return false;
  }
  loop_waits_ = true;
  return true;
}

void AnswerStrand::post(Event event) {
  bool schedule = false;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    queued_bytes_ += event.bytes.size();
    events_.push_back(std::move(event));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) {
    pool_.schedule(shared_from_this());
  }
}

bool AnswerStrand::deliver() {
  Event event;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (events_.empty()) {
      scheduled_ = false;
      return false;
    }
    event = std::move(events_.front());
    events_.pop_front();
  }
  const size_t size = event.bytes.size();
  if (!over_ && !run(event)) {
    over_ = true;
    stopped_.store(true, std::memory_order_release);
    wake_loop(wake_fd_);  // the loop ends the transfer, if it still runs
  }
  bool caught_up = false;
  bool more = false;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    queued_bytes_ -= size;
    if (loop_waits_ && queued_bytes_ <= kResumeBacklogBytes) {
      loop_waits_ = false;
      caught_up = true;
    }
    more = !events_.empty();
    scheduled_ = more;
  }
  if (caught_up) {
    wake_loop(wake_fd_);
  }
  return more;
}

bool AnswerStrand::run(Event& event) {
  try {
    switch (event.kind) {
      case Event::Kind::head:
        delivery_.on_answer_head(event.value, event.content_length, event.headers);
        return true;
      case Event::Kind::body:
        if (delivery_.on_body(event.bytes.data(), event.bytes.size())) {
          return true;
        }
        delivery_.finish_after_stop();  // the final call at the size limit, none after a stop
        return false;
      case Event::Kind::status:
        delivery_.finish_with_status(event.value);
        return false;
      case Event::Kind::code:
        delivery_.finish_with_code(event.value);
        return false;
    }
  } catch (...) {
    // Allocation failed, or a callback threw: the caller still gets its one final answer.
    try {
      delivery_.finish_with_code(kTransportOutOfMemory);
    } catch (...) {
      // The answer was given; what the callback did with it is its own affair.
    }
  }
  return false;
}

}  // namespace crateway::net
