// PlayEventUploadThread: delivers the event files of the events folder to the service, one post
// at a time, in the order the folder lists them. An answer from 200 to 499 other than 401 ends
// an event (its file is deleted); an unauthorised answer, a server error or a transport failure
// leaves the file to be sent again one sleep interval later, without limit. A file read whole
// that holds no event text is set aside so that the events behind it still flow; one that
// cannot be read for now (no descriptor free) is offered again one interval later. Between
// turns the thread sleeps: while a post is in flight until its answer, while the folder is
// empty until a file is written (IPlayEvents::upload_wake). The library builds, starts and
// stops it.
//
// Threads and locks: the thread's turns and the answer handler (on the request's thread) hand
// the current event over through awaiting_answer_, guarded by upload_lock_: the turns use
// current_ only while nothing is in flight, the handler only while something is. stop() does not
// wait for the network: the thread, woken, cancels the post in flight, whose handler then runs
// with kTransportCanceled and keeps the file for the next start; stop() returns once it has run.
#ifndef CRATEWAY_EVENTS_PLAY_EVENT_UPLOAD_THREAD_H
#define CRATEWAY_EVENTS_PLAY_EVENT_UPLOAD_THREAD_H

#include <cstdint>
#include <memory>
#include <mutex>

#include "events/i_play_events.h"
#include "net/cancel_signal.h"
#include "net/i_networking.h"
#include "os/i_thread.h"

namespace crateway {

class PlayEventUploadThread final : public IThread {
 public:
  // sleep_ms is the pause after every turn that found an event.
  PlayEventUploadThread(IPlayEvents& events, INetworking& request_layer, uint32_t sleep_ms);

 private:
  enum class Turn { queue_empty, done };

  void run() override;
  void wake_for_stop() override;
  bool awaiting_answer();
  // One sleep interval, cut short only by a stop.
  void pause();
  // Sends the first event of the folder, if there is one that can be read.
  Turn send_next();
  static bool on_answer(void* context, const ApiResponse& response);
  void handle_answer(int32_t status);

  IPlayEvents& events_;
  INetworking& request_layer_;
  uint32_t sleep_ms_;
  std::unique_ptr<IPlayEvent> current_;
  std::mutex upload_lock_;
  bool awaiting_answer_ = false;  // guarded by upload_lock_
  // Raised once the thread is asked to stop: ends the post in flight.
  const std::shared_ptr<CancelSignal> posts_cancelled_ = std::make_shared<CancelSignal>();
};

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_PLAY_EVENT_UPLOAD_THREAD_H
