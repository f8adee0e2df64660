// PlayEventUploader: delivers the event files of the events folder to the service, one post at
// a time, in the order the folder lists them. An answer from 200 to 499 other than 401 ends an
// event (its file is deleted); an unauthorised answer, a server error or a transport failure
// leaves the file to be sent again one sleep interval later, without limit. A file read whole
// that holds no event text is set aside so that the events behind it still flow; one that
// cannot be read for now (no descriptor free) is offered again one interval later. Its turns run
// on the client's events thread (EventsThread), beside the play analytics; between them it wants
// no turn while a post is in flight (its answer wakes the thread) or while the folder is empty
// (a written file does, through IPlayEvents::upload_wake), and none before the end of the
// interval that follows every answered post. The library builds it.
//
// Threads and locks: the turns and the answer handler (on a delivery thread of the request
// layer) hand the current event over through awaiting_answer_, guarded by upload_lock_: the
// turns use current_ only while nothing is in flight, the handler only while something is. A
// turn told to stop does not wait for the network: it cancels the post in flight, whose handler
// then runs with kTransportCanceled, keeps the file for the next start and wakes the thread.
#ifndef CRATEWAY_EVENTS_PLAY_EVENT_UPLOADER_H
#define CRATEWAY_EVENTS_PLAY_EVENT_UPLOADER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "events/i_play_events.h"
#include "events/turn_due.h"
#include "net/cancel_signal.h"
#include "net/i_networking.h"

namespace crateway {

class PlayEventUploader {
 public:
  // sleep_ms is the pause after every turn that found an event.
  PlayEventUploader(IPlayEvents& events, INetworking& request_layer, uint32_t sleep_ms);

  // Does what is due at monotonic time now_ms; stopping once the thread is asked to end.
  // Returns when the next turn is due (monotonic ms), or kNoTurnDue while only a wake-up can
  // bring work.
  uint64_t turn(uint64_t now_ms, bool stopping);
  // Whether a stopping turn has found nothing in flight any more: the thread may end.
  bool finished() const { return finished_; }

 private:
  enum class Send { queue_empty, done };

  bool awaiting_answer();
  // Sends the first event of the folder, if there is one that can be read.
  Send send_next();
  static bool on_answer(void* context, const ApiResponse& response);
  void handle_answer(int32_t status);

  IPlayEvents& events_;
  INetworking& request_layer_;
  uint32_t sleep_ms_;
  std::unique_ptr<IPlayEvent> current_;
  std::mutex upload_lock_;
  bool awaiting_answer_ = false;  // guarded by upload_lock_
  // The turns' own: a post went out whose answer had not come at the last look; the end of the
  // interval after an answer or a file that could not be sent; the stop's end.
  bool posted_ = false;
  std::optional<uint64_t> pause_end_ms_;
  bool finished_ = false;
  // Raised once the thread is asked to stop: ends the post in flight.
  const std::shared_ptr<CancelSignal> posts_cancelled_ = std::make_shared<CancelSignal>();
};

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_PLAY_EVENT_UPLOADER_H
