// The demo host's interactive mode: a prompt at which a DJ logs in, searches, pages, lists
// playlists and the locker, loads tracks on four decks, plays, seeks and closes them. The
// prompt runs on the main thread; each playing deck has its play thread (DeckPlayer); the
// plug-in's callbacks only record into the host recorder, whose hooks keep the deck model
// current.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_INTERACTIVE_SESSION_H
#define CRATEWAY_TOOLS_DEMO_HOST_INTERACTIVE_SESSION_H

#include "host_harness/entry_points.h"
#include "tour.h"

namespace demo {

// Runs the prompt on slot 0 until `quit` or the end of the input; returns the exit code. Takes
// the same options as the tour.
int run_interactive(const crateway::harness::EntryPoints& api, const TourOptions& options);

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_INTERACTIVE_SESSION_H
