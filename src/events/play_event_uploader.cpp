// The upload of event files; see play_event_uploader.h.
#include "events/play_event_uploader.h"

#include <new>
#include <utility>

#include "net/transport_code.h"

namespace crateway {
namespace {

constexpr const char* kPlayEventPath = "/events/play/";

// Whether the service's answer ends the event, whatever it says. A 401 is the login's problem,
// not the event's: the event is kept until a request with a valid token delivers it.
bool ends_event(int32_t status) {
  return status >= 200 && status <= 499 && status != 401;
}

}  // namespace

PlayEventUploader::PlayEventUploader(IPlayEvents& events, INetworking& request_layer,
                                     uint32_t sleep_ms)
    : events_(events), request_layer_(request_layer), sleep_ms_(sleep_ms) {}

uint64_t PlayEventUploader::turn(uint64_t now_ms, bool stopping) {
  if (stopping) {
    if (!awaiting_answer()) {
      finished_ = true;
      return kNoTurnDue;
    }
    // A post must not hold up a logout or close; its event is sent again at the next start.
    posts_cancelled_->raise();
    return kNoTurnDue;  // its answer wakes the thread
  }
  if (posted_) {
    if (awaiting_answer()) {
      return kNoTurnDue;
    }
    posted_ = false;
    pause_end_ms_ = now_ms + sleep_ms_;  // the next event, or this one again, one interval on
  }
  if (pause_end_ms_) {
    // A file written meanwhile does not shorten the interval; only a stop ends it early.
    if (now_ms < *pause_end_ms_) {
      return *pause_end_ms_;
    }
    pause_end_ms_.reset();
  }
  if (send_next() == Send::queue_empty) {
    return kNoTurnDue;  // until a file is written
  }
  if (awaiting_answer()) {
    posted_ = true;
    return kNoTurnDue;
  }
  pause_end_ms_ = now_ms + sleep_ms_;
  return *pause_end_ms_;
}

bool PlayEventUploader::awaiting_answer() {
  std::lock_guard<std::mutex> held(upload_lock_);
  return awaiting_answer_;
}

PlayEventUploader::Send PlayEventUploader::send_next() {
  current_ = events_.next();
  if (!current_) {
    return Send::queue_empty;
  }
  PlayEventContent content = current_->content();
  if (content.reading == PlayEventReading::damaged) {
    // Files appear only once whole, so one that holds no event text never will; left in place
    // it would hold back every event listed after it.
    events_.set_aside(std::move(current_));
    return Send::done;
  }
  if (content.reading == PlayEventReading::not_now) {
    return Send::done;  // offered again at the next turn
  }
  ApiRequest request(kPlayEventPath);
  request.set_body(std::move(content.text));
  {
    std::lock_guard<std::mutex> held(upload_lock_);
    awaiting_answer_ = true;
  }
  try {
    request_layer_.send(request, &PlayEventUploader::on_answer, this, posts_cancelled_);
  } catch (const std::bad_alloc&) {
    // Nothing went out, and no answer will come: the event is offered again at the next turn.
    std::lock_guard<std::mutex> held(upload_lock_);
    awaiting_answer_ = false;
  }
  return Send::done;
}

bool PlayEventUploader::on_answer(void* context, const ApiResponse& response) {
  if (response.status == kTransportProgress) {
    return true;
  }
  static_cast<PlayEventUploader*>(context)->handle_answer(response.status);
  return true;
}

void PlayEventUploader::handle_answer(int32_t status) {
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
