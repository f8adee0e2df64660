// The writing side of PlayEvents: a finished play record becomes an enciphered event file. Runs
// on the host thread that closes the reader (under the client lock) or on the thread that
// destroys the library; see play_events.h.
#include <exception>

#include "events/play_event_cipher.h"
#include "events/play_event_file_name.h"
#include "events/play_event_text.h"
#include "events/play_events.h"
#include "os/files.h"

namespace crateway {

bool PlayEvents::write(std::unique_ptr<TrackPlayEvent> record) {
  if (!record) {
    return false;
  }
  if (!record->heatmap) {
    return true;
  }
  try {
    std::string plain = play_event_text(*record);
    plain.push_back('\0');
    plain.resize(
        (plain.size() + kPlayEventBlockSize - 1) / kPlayEventBlockSize * kPlayEventBlockSize, '\0');
    const std::optional<std::string> enciphered =
        encipher_play_event(plain, play_event_key(record->play_timestamp));
    if (enciphered) {
      // Written beside its final name and renamed into place, so that the upload thread never
      // lists a file that is still being written.
      os::replace_file(play_event_path(events_folder_, record->play_timestamp, record->track_id),
                       enciphered->data(), enciphered->size());
    }
  } catch (const std::exception& error) {
    logger_->error("Failed to write play event for track {}: {}.", record->track_id, error.what());
  }
  return true;
}

}  // namespace crateway
