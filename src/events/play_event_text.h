// The JSON text of a play event, as the events thread posts it and as it is kept enciphered in
// the event file. PlayEvents::write builds it on the thread that closes the reader; the record
// is no longer in the client's list then, so no lock is needed.
#ifndef CRATEWAY_EVENTS_PLAY_EVENT_TEXT_H
#define CRATEWAY_EVENTS_PLAY_EVENT_TEXT_H

#include <string>

#include "events/track_play_event.h"

namespace crateway {

// The version of this library as the service sees it in every event.
inline constexpr const char* kSdkVersion = "2.2.11";

// The event text of a record that has a heatmap. The texts of the record are JSON strings with
// the JSON writer's quoting (a plain text just goes between quotes); the heatmap is a string
// holding the bracketed list of its counters. Throws std::bad_alloc when memory runs out.
std::string play_event_text(const TrackPlayEvent& record);

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_PLAY_EVENT_TEXT_H
