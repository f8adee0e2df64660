// PlayEvents (see play_events.h): the event files of one user's events folder. The writing side
// turns a finished play record into an enciphered file, on the host thread that closes the
// reader (under the client lock) or on the thread that destroys the library. The upload side
// clears the leftovers of interrupted writes when the folder is taken over, then lists, reads
// back, deletes and sets aside event files on the upload thread. A file that cannot be opened
// or read whole now may be readable at the next turn (descriptors or memory ran short); one
// read whole whose bytes are no event text is damaged for good.
#include "events/play_events.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "events/play_event_cipher.h"
#include "events/play_event_file_name.h"
#include "events/play_event_text.h"
#include "json/json.h"
#include "os/file_reader.h"
#include "os/files.h"

namespace crateway {
namespace {

// A file that holds no event text keeps this suffix beside its name, out of the queue but still
// there for whoever looks into the folder.
constexpr const char* kSetAsideSuffix = ".bad";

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

PlayEvents::PlayEvents(std::shared_ptr<spdlog::logger> logger, std::string events_folder,
                       int32_t slot)
    : logger_(std::move(logger)),
      events_folder_(std::move(events_folder)),
      temporary_mark_(play_event_temporary_mark(slot)) {
  // Nothing but a write of this slot cut short makes these, and no write of this library runs
  // yet.
  const std::string temporary = kPlayEventSuffix + temporary_mark_;
  for (const std::string& name : os::list_files(events_folder_)) {
    if (name.find(temporary) != std::string::npos) {
      os::remove_in_folder(events_folder_, name);
    }
  }
}

std::unique_ptr<IPlayEvent> PlayEvents::next() {
  // Files being written carry a temporary name after the suffix, and set-aside files one of
  // their own, so the suffix alone keeps both out of the queue.
  for (const std::string& name : os::list_files(events_folder_)) {
    if (!os::ends_with(name, kPlayEventSuffix)) {
      continue;
    }
    const std::string path = os::join_path(events_folder_, name);
    const std::optional<PlayEventName> parsed = parse_play_event_name(name);
    if (!parsed) {
      logger_->warn("Failed to parse play event filename in {}.", name);
      os::remove_file(path);
      continue;  // the upload thread sleeps on an empty answer: the files behind go now
    }
    return std::make_unique<Event>(path, parsed->timestamp, parsed->track_id);
  }
  return nullptr;
}

bool PlayEvents::remove(std::unique_ptr<IPlayEvent> event) {
  return event && os::remove_file(event->path());
}

bool PlayEvents::set_aside(std::unique_ptr<IPlayEvent> event) {
  if (!event) {
    return false;
  }
  const std::string aside = event->path() + kSetAsideSuffix;
  if (std::rename(event->path().c_str(), aside.c_str()) != 0) {
    logger_->warn("Play event file {} cannot be read, nor moved aside.",
                  os::file_name_of(event->path()));
    return false;
  }
  logger_->warn("Play event file {} cannot be read; moved aside to {}.",
                os::file_name_of(event->path()), os::file_name_of(aside));
  return true;
}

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
                       enciphered->data(), enciphered->size(), temporary_mark_);
      upload_wake().raise();
    }
  } catch (const std::exception& error) {
    logger_->error("Failed to write play event for track {}: {}.", record->track_id, error.what());
  }
  return true;
}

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
