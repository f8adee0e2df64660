// The plug-in as the demo host sees it: the thirteen functions resolved by name from the
// dlopen-ed library, exactly as a DJ application would load it.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_PLUGIN_API_H
#define CRATEWAY_TOOLS_DEMO_HOST_PLUGIN_API_H

#include <string>

#include "crateway/crateway.h"

namespace demo {

struct PluginApi {
  decltype(&crateway_setCallbacks) setCallbacks = nullptr;
  decltype(&crateway_init) init = nullptr;
  decltype(&crateway_login) login = nullptr;
  decltype(&crateway_logout) logout = nullptr;
  decltype(&crateway_close) close = nullptr;
  decltype(&crateway_query) query = nullptr;
  decltype(&crateway_get_playlist) get_playlist = nullptr;
  decltype(&crateway_opentrack) opentrack = nullptr;
  decltype(&crateway_track_addref) track_addref = nullptr;
  decltype(&crateway_readtrack) readtrack = nullptr;
  decltype(&crateway_closetrack) closetrack = nullptr;
  decltype(&crateway_reportPosition) reportPosition = nullptr;
  decltype(&crateway_offline) offline = nullptr;
};

// Loads the plug-in and resolves every function; throws with dlerror's text on failure. The
// library stays loaded for the life of the process.
PluginApi load_plugin(const std::string& path);

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_PLUGIN_API_H
