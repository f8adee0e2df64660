// The thirteen functions of the plug-in as a table of pointers, so that one piece of host code
// drives either the library linked into the process (tests, benchmarks: linked_plugin.h) or a
// plug-in loaded with dlopen as a DJ application loads it (the demo host, the plug-in's own
// test). The table is filled once and then read from any thread; it holds no state of its own.
#ifndef CRATEWAY_TOOLS_HOST_HARNESS_ENTRY_POINTS_H
#define CRATEWAY_TOOLS_HOST_HARNESS_ENTRY_POINTS_H

#include <string>

#include "crateway/crateway.h"

// Applies X to the name of every entry point (crateway_<name>): the one list that the table and
// the code that fills it are written from, so that neither can miss a function.
#define CRATEWAY_HARNESS_FOR_EACH_ENTRY_POINT(X) \
  X(setCallbacks)                                \
  X(init)                                        \
  X(login)                                       \
  X(logout)                                      \
  X(close)                                       \
  X(query)                                       \
  X(get_playlist)                                \
  X(opentrack)                                   \
  X(track_addref)                                \
  X(readtrack)                                   \
  X(closetrack)                                  \
  X(reportPosition)                              \
  X(offline)

namespace crateway::harness {

struct EntryPoints {
#define CRATEWAY_HARNESS_ENTRY_POINT_FIELD(name) decltype(&crateway_##name) name = nullptr;
  CRATEWAY_HARNESS_FOR_EACH_ENTRY_POINT(CRATEWAY_HARNESS_ENTRY_POINT_FIELD)
#undef CRATEWAY_HARNESS_ENTRY_POINT_FIELD
};

// Loads the plug-in with dlopen and resolves every function by name; throws with dlerror's text,
// or the name of the missing function, on failure. The library stays loaded for the life of
// the process: its threads may still be ending after crateway_close.
EntryPoints load_plugin(const std::string& path);

}  // namespace crateway::harness

#endif  // CRATEWAY_TOOLS_HOST_HARNESS_ENTRY_POINTS_H
