/*
 * Opens a shared library and fills a table of function pointers by symbol name, throwing at the
 * first failure, so a caller gets a complete table or an exception.
 */
#include "plugin_api.h"

#include <dlfcn.h>

#include <stdexcept>

namespace demo {
namespace {

template <typename Function>
void resolve(void* library, const char* name, Function& target) {
  // Function is deduced from the table's field, so the cast takes its type from the public header;
  // at run time only the name is checked.
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    throw std::runtime_error(std::string("plug-in lacks ") + name);
  }
  target = reinterpret_cast<Function>(symbol);
}

}  // namespace

PluginApi load_plugin(const std::string& path) {
  // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
  // keeps the plug-in's symbols out of later libraries' lookups.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
  }
  PluginApi api;
  resolve(library, "crateway_setCallbacks", api.setCallbacks);
  resolve(library, "crateway_init", api.init);
  resolve(library, "crateway_login", api.login);
  resolve(library, "crateway_logout", api.logout);
  resolve(library, "crateway_close", api.close);
  resolve(library, "crateway_query", api.query);
  resolve(library, "crateway_get_playlist", api.get_playlist);
  resolve(library, "crateway_opentrack", api.opentrack);
  resolve(library, "crateway_track_addref", api.track_addref);
  resolve(library, "crateway_readtrack", api.readtrack);
  resolve(library, "crateway_closetrack", api.closetrack);
  resolve(library, "crateway_reportPosition", api.reportPosition);
  resolve(library, "crateway_offline", api.offline);
  return api;
}

}  // namespace demo
