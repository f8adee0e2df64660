// load_plugin: see plugin_library.h.
#include "plugin_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace crateway::network_bench {
namespace {

// Opens the plug-in and fills a PluginLibrary through one dlsym lookup per name. Function is
// deduced from the field, so each pointer gets the type declared in the public header. A missing
// name throws, so a returned table has no null entry.
template <typename Function>
void resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) {
    throw std::runtime_error(std::string("the plug-in lacks ") + name);
  }
}

}  // namespace

PluginLibrary load_plugin(const std::string& path) {
  // RTLD_NOW binds the library's undefined functions here, so a missing one fails the load and no
  // timed call pays for lazy binding.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw std::runtime_error(std::string("dlopen: ") + dlerror());
  }
  PluginLibrary plugin;
  resolve(library, "crateway_setCallbacks", plugin.setCallbacks);
  resolve(library, "crateway_init", plugin.init);
  resolve(library, "crateway_login", plugin.login);
  resolve(library, "crateway_close", plugin.close);
  resolve(library, "crateway_query", plugin.query);
  resolve(library, "crateway_opentrack", plugin.opentrack);
  resolve(library, "crateway_readtrack", plugin.readtrack);
  resolve(library, "crateway_closetrack", plugin.closetrack);
  return plugin;
}

}  // namespace crateway::network_bench
