// The upload side of PlayEvents: clearing the leftovers of interrupted writes when the folder is
// taken over, then listing, deleting and setting aside event files on the upload thread; see
// play_events.h.
#include "events/play_events.h"

#include <cstdio>
#include <utility>

#include "events/play_event_file_name.h"
#include "os/files.h"

namespace crateway {
namespace {

// A file that holds no event text keeps this suffix beside its name, out of the queue but still
// there for whoever looks into the folder.
constexpr const char* kSetAsideSuffix = ".bad";

}  // namespace

PlayEvents::PlayEvents(std::shared_ptr<spdlog::logger> logger, std::string events_folder)
    : logger_(std::move(logger)), events_folder_(std::move(events_folder)) {
  // Nothing but a write cut short makes these, and no write of this library runs yet.
  const std::string temporary = std::string(kPlayEventSuffix) + os::kTemporaryMark;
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
      return nullptr;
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

}  // namespace crateway
