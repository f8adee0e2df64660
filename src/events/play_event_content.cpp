// PlayEvents::Event: one event file, read back and deciphered on the upload thread. A file that
// cannot be opened or read whole now may be readable at the next turn (descriptors or memory ran
// short); one read whole whose bytes are no event text is damaged for good.
#include <optional>
#include <string>
#include <utility>

#include "events/play_event_cipher.h"
#include "events/play_events.h"
#include "json/json.h"
#include "os/file_reader.h"

namespace crateway {
namespace {

PlayEventContent not_now() {
  return {PlayEventReading::not_now, {}};
}

PlayEventContent damaged() {
  return {PlayEventReading::damaged, {}};
}

// Whether deciphered bytes are an event text: the text is a JSON object, which bytes
// deciphered with the key of another timestamp, or written over, practically never are.
bool is_event_text(const std::string& text) {
  const JsonPtr parsed(json_parse(text.c_str()));
  return parsed && parsed->kind == kJsonObject;
}

}  // namespace

PlayEvents::Event::Event(std::string path, uint32_t timestamp, int64_t track_id)
    : path_(std::move(path)), timestamp_(timestamp), track_id_(track_id) {}

PlayEventContent PlayEvents::Event::content() const {
  os::file::FileReader reader(path_, "rb");
  if (!reader.is_open()) {
    return not_now();
  }
  std::string enciphered(reader.size(), '\0');
  if (!enciphered.empty() && !reader.read(enciphered.data(), enciphered.size())) {
    return not_now();
  }
  if (enciphered.size() % kPlayEventBlockSize != 0) {
    return damaged();
  }
  std::optional<std::string> text = decipher_play_event(enciphered, play_event_key(timestamp_));
  if (!text) {
    return not_now();  // the cipher could not be set up
  }
  // The text ends at its zero byte; the rest is the fill up to the last cipher block.
  const size_t end = text->find('\0');
  if (end != std::string::npos) {
    text->resize(end);
  }
  if (!is_event_text(*text)) {
    return damaged();
  }
  return {PlayEventReading::text, std::move(*text)};
}

}  // namespace crateway
