// EventsThread: the one thread of a client's play reporting ("cw<slot>-events"). It gives turns
// to the play analytics and to the upload of event files, and sleeps in between until the
// earlier of their next due turns or until its wake-up signal is raised: by the first position
// report after an idle spell, by a written event file, by a post's answer and by a stop. The
// library builds, starts and stops it; the parts keep their own timing rules, the thread only
// sleeps until the first of them.
//
// Threads and locks: the parts' turns run on this thread alone; it takes no lock of its own
// (IThread's stop flag aside). A stop waits until the upload has no post in flight any more.
#ifndef CRATEWAY_EVENTS_EVENTS_THREAD_H
#define CRATEWAY_EVENTS_EVENTS_THREAD_H

#include "events/play_analytics.h"
#include "events/play_event_uploader.h"
#include "os/clock.h"
#include "os/i_thread.h"

namespace crateway {

class EventsThread final : public IThread {
 public:
  // Either part may be null (a library that does not upload events); both, and wake, the signal
  // that the parts' wake-ups raise, must outlive the thread.
  EventsThread(PlayAnalytics* analytics, PlayEventUploader* uploader, os::WakeSignal& wake);

 private:
  void run() override;
  void wake_for_stop() override;

  PlayAnalytics* analytics_;
  PlayEventUploader* uploader_;
  os::WakeSignal& wake_;
};

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_EVENTS_THREAD_H
