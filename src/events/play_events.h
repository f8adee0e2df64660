// PlayEvents: the event files of one user's events folder. The library's close writes a
// finished play record as an enciphered file (write, on a host thread or the thread that
// destroys the library); the upload thread lists, reads back, deletes or sets aside the files
// (next, content, remove, set_aside). The two sides share nothing but the folder: a file
// appears under its final name only once it is whole, so the upload thread never sees one half
// written, and a write wakes the upload thread through upload_wake. No lock.
#ifndef CRATEWAY_EVENTS_PLAY_EVENTS_H
#define CRATEWAY_EVENTS_PLAY_EVENTS_H

#include <cstdint>
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "events/i_play_events.h"
#include "events/track_play_event.h"

namespace crateway {

class PlayEvents final : public IPlayEvents {
 public:
  class Event final : public IPlayEvent {
   public:
    Event(std::string path, uint32_t timestamp, int64_t track_id);

    PlayEventContent content() const override;
    const std::string& path() const override { return path_; }

    uint32_t timestamp() const { return timestamp_; }
    int64_t track_id() const { return track_id_; }

   private:
    std::string path_;
    uint32_t timestamp_;
    int64_t track_id_;
  };

  // Takes over the events folder for the library of slot: temporary files that a write of this
  // slot interrupted by the end of the process left behind are removed; another slot's may be
  // being written. Built by the library's start, before any thread of the user's library can
  // write an event.
  PlayEvents(std::shared_ptr<spdlog::logger> logger, std::string events_folder, int32_t slot = 0);

  std::unique_ptr<IPlayEvent> next() override;
  bool remove(std::unique_ptr<IPlayEvent> event) override;
  bool set_aside(std::unique_ptr<IPlayEvent> event) override;
  os::WakeSignal& upload_wake() override { return upload_wake_; }

  // Writes the record's event file when it has a heatmap (a record of a reader that never
  // played, or whose track has no metadata, leaves none), replacing a file of the same name,
  // and frees the record. True for every record; false only for a null one.
  bool write(std::unique_ptr<TrackPlayEvent> record);

  const std::string& events_folder() const { return events_folder_; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::string events_folder_;
  std::string temporary_mark_;  // of this slot's writes
  os::WakeSignal upload_wake_;  // raised by write
};

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_PLAY_EVENTS_H
