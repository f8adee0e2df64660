// The plug-in loaded with dlopen: see entry_points.h.
#include "host_harness/entry_points.h"

#include <dlfcn.h>

#include <stdexcept>

namespace crateway::harness {
namespace {

// Opens a plug-in library and fills the function table from it. load_plugin expands the
// entry-point list into one resolve call per name, and the first missing symbol throws.
template <typename Function>
void resolve(void* library, const char* name, Function& target) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    throw std::runtime_error(std::string("plug-in lacks ") + name);
  }
  target = reinterpret_cast<Function>(symbol);
}

}  // namespace

EntryPoints load_plugin(const std::string& path) {
  // RTLD_NOW makes unresolved functions fail here, not at their first call; RTLD_LOCAL keeps the
  // plug-in's symbols from later libraries.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
  }
  EntryPoints plugin;
#define CRATEWAY_HARNESS_RESOLVE(name) resolve(library, "crateway_" #name, plugin.name);
  CRATEWAY_HARNESS_FOR_EACH_ENTRY_POINT(CRATEWAY_HARNESS_RESOLVE)
#undef CRATEWAY_HARNESS_RESOLVE
  return plugin;
}

}  // namespace crateway::harness
