// The `decks` view of the interactive host: one line per deck with its track, a download bar
// from the track callbacks, the play position and whether it plays, and a line for the last
// locker addition. Drawn on the prompt's thread from copies taken under the model's lock.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_DECK_VIEW_H
#define CRATEWAY_TOOLS_DEMO_HOST_DECK_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "deck_model.h"
#include "line_reader.h"

namespace demo {

// The words for a track callback's code (a load status), or "opening" before the first.
const char* load_status_text(int32_t code);

std::vector<std::string> render_decks(const DeckModel& model);

// On a terminal, redraws the view ten times a second until a line is typed (and takes that
// line); otherwise prints it once.
void show_decks_live(const DeckModel& model, LineReader& input);

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_DECK_VIEW_H
