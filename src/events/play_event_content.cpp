// PlayEvents::Event: one event file, read back and deciphered on the upload thread.
#include <utility>

#include "events/play_event_cipher.h"
#include "events/play_events.h"
#include "os/file_reader.h"

namespace crateway {

PlayEvents::Event::Event(std::string path, uint32_t timestamp, int64_t track_id)
    : path_(std::move(path)), timestamp_(timestamp), track_id_(track_id) {}

std::optional<std::string> PlayEvents::Event::content() const {
  os::file::FileReader reader(path_, "rb");
  if (!reader.is_open()) {
    return std::nullopt;
  }
  std::string enciphered(reader.size(), '\0');
  if (!reader.read(enciphered.data(), enciphered.size())) {
    return std::nullopt;
  }
  std::optional<std::string> text = decipher_play_event(enciphered, play_event_key(timestamp_));
  if (text) {
    // The text ends at its zero byte; the rest is the fill up to the last cipher block.
    const size_t end = text->find('\0');
    if (end != std::string::npos) {
      text->resize(end);
    }
  }
  return text;
}

}  // namespace crateway
