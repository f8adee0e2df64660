// The plug-in as the delayed-network benchmark loads it: dlopen of the shared library and the
// functions it needs resolved by name from the public C API, exactly as a DJ application would.
// Loaded once by the benchmark host's main thread; the library stays loaded for the life of the
// process (its threads may outlive any scope of ours).
#ifndef CRATEWAY_BENCH_NETWORK_PLUGIN_LIBRARY_H
#define CRATEWAY_BENCH_NETWORK_PLUGIN_LIBRARY_H

#include <string>

#include "crateway/crateway.h"

namespace crateway::network_bench {

struct PluginLibrary {
  decltype(&crateway_setCallbacks) setCallbacks = nullptr;
  decltype(&crateway_init) init = nullptr;
  decltype(&crateway_login) login = nullptr;
  decltype(&crateway_close) close = nullptr;
  decltype(&crateway_query) query = nullptr;
  decltype(&crateway_opentrack) opentrack = nullptr;
  decltype(&crateway_readtrack) readtrack = nullptr;
  decltype(&crateway_closetrack) closetrack = nullptr;
};

// Loads the plug-in at path; throws std::runtime_error with dlerror's text on failure.
PluginLibrary load_plugin(const std::string& path);

}  // namespace crateway::network_bench

#endif  // CRATEWAY_BENCH_NETWORK_PLUGIN_LIBRARY_H
