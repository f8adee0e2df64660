// The upload thread; see play_event_upload_thread.h.
#include "events/play_event_upload_thread.h"

#include <new>
#include <utility>

#include "net/transport_code.h"
#include "os/clock.h"
#include "os/thread.h"

namespace crateway {
namespace {

constexpr const char* kPlayEventPath = "/events/play/";

// Whether the service's answer ends the event, whatever it says. A 401 is the login's problem,
// not the event's: the event is kept until a request with a valid token delivers it.
bool ends_event(int32_t status) {
  return status >= 200 && status <= 499 && status != 401;
}

}  // namespace

PlayEventUploadThread::PlayEventUploadThread(IPlayEvents& events, INetworking& request_layer,
                                             uint32_t sleep_ms)
    : events_(events), request_layer_(request_layer), sleep_ms_(sleep_ms) {}

void PlayEventUploadThread::run() {
  os::enter_background_mode();
  os::WakeSignal& wake = events_.upload_wake();
  while (true) {
    const uint32_t seen = wake.generation();
    if (stop_requested()) {
      if (!awaiting_answer()) {
        return;
      }
      // A post must not hold up a logout or close; its event is sent again at the next start.
      posts_cancelled_->raise();
      os::clock().wait_ms(os::kWaitForever, wake, seen);
    } else if (awaiting_answer()) {
      os::clock().wait_ms(os::kWaitForever, wake, seen);
      if (!awaiting_answer()) {
        pause();  // the next event, or this one again after a failure, one interval on
      }
    } else if (send_next() == Turn::queue_empty) {
      os::clock().wait_ms(os::kWaitForever, wake, seen);  // until a file is written
    } else if (!awaiting_answer()) {
      pause();
    }
  }
}

void PlayEventUploadThread::pause() {
  os::WakeSignal& wake = events_.upload_wake();
  const uint64_t end = os::clock().monotonic_ms() + sleep_ms_;
  while (!stop_requested()) {
    const uint32_t seen = wake.generation();
    const uint64_t now = os::clock().monotonic_ms();
    if (now >= end) {
      return;
    }
    // A file written meanwhile does not shorten the interval; only a stop ends it early.
    os::clock().wait_ms(static_cast<uint32_t>(end - now), wake, seen);
  }
}

void PlayEventUploadThread::wake_for_stop() {
  events_.upload_wake().raise();
}

bool PlayEventUploadThread::awaiting_answer() {
  std::lock_guard<std::mutex> held(upload_lock_);
  return awaiting_answer_;
}

PlayEventUploadThread::Turn PlayEventUploadThread::send_next() {
  current_ = events_.next();
  if (!current_) {
    return Turn::queue_empty;
  }
  PlayEventContent content = current_->content();
  if (content.reading == PlayEventReading::damaged) {
    // Files appear only once whole, so one that holds no event text never will; left in place
    // it would hold back every event listed after it.
    events_.set_aside(std::move(current_));
    return Turn::done;
  }
  if (content.reading == PlayEventReading::not_now) {
    return Turn::done;  // offered again at the next turn
  }
  ApiRequest request(kPlayEventPath);
  request.set_body(std::move(content.text));
  {
    std::lock_guard<std::mutex> held(upload_lock_);
    awaiting_answer_ = true;
  }
  try {
    request_layer_.send(request, &PlayEventUploadThread::on_answer, this, posts_cancelled_);
  } catch (const std::bad_alloc&) {
    // Nothing went out, and no answer will come: the event is offered again at the next turn.
    std::lock_guard<std::mutex> held(upload_lock_);
    awaiting_answer_ = false;
  }
  return Turn::done;
}

bool PlayEventUploadThread::on_answer(void* context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return true;
  }
  static_cast<PlayEventUploadThread*>(context)->handle_answer(response.status);
  return true;
}

void PlayEventUploadThread::handle_answer(int32_t status) {
  if (ends_event(status) && current_) {
    events_.remove(std::move(current_));
  }
  {
    std::lock_guard<std::mutex> held(upload_lock_);
    awaiting_answer_ = false;
  }
  events_.upload_wake().raise();
}

}  // namespace crateway
