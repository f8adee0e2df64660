// IPlayEvent and IPlayEvents: the queue of event files as the upload thread sees it. The one
// implementation is PlayEvents (play_events.h); its operations run on the upload thread and
// meet the writers of event files only through the file system, and through the wake-up that
// a written file raises for the upload thread, which otherwise sleeps while the queue is empty.
#ifndef CRATEWAY_EVENTS_I_PLAY_EVENTS_H
#define CRATEWAY_EVENTS_I_PLAY_EVENTS_H

#include <memory>
#include <string>

#include "os/clock.h"

namespace crateway {

// How reading an event file back went.
enum class PlayEventReading {
  text,     // read whole and deciphered to an event text
  not_now,  // not opened, or not read whole, for a reason that may pass (no descriptor free)
  damaged,  // read whole, but its bytes are no event text and never will be
};

struct PlayEventContent {
  PlayEventReading reading = PlayEventReading::not_now;
  std::string text;  // the event text; empty unless reading is `text`
};

// One event file found in the events folder.
class IPlayEvent {
 public:
  virtual ~IPlayEvent() = default;
  virtual PlayEventContent content() const = 0;
  virtual const std::string& path() const = 0;
};

class IPlayEvents {
 public:
  virtual ~IPlayEvents() = default;
  // The first event file of the folder in listing order, or null when there is none. Files
  // whose names do not read as an event are deleted on the way.
  virtual std::unique_ptr<IPlayEvent> next() = 0;
  // Deletes the event's file; true when it was deleted.
  virtual bool remove(std::unique_ptr<IPlayEvent> event) = 0;
  // Takes a damaged file out of the queue without deleting it, so that the events behind it are
  // still delivered; true when it was moved.
  virtual bool set_aside(std::unique_ptr<IPlayEvent> event) = 0;

  // Raised whenever the queue may have changed under the upload thread (a file written, an
  // answer in, a stop requested): the thread waits on it.
  virtual os::WakeSignal& upload_wake() = 0;
};

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_I_PLAY_EVENTS_H
