/*
 * Loading the plug-in with dlopen and resolving its functions by their plain names. Runs once,
 * on the example's main thread, before any other call into the library.
 */
#include "crateway_plugin.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* The function types above must be those of the header. _Generic does not evaluate its operand,
 * so naming the functions here makes no reference to them: the example does not link the
 * plug-in. */
#define CHECK_TYPE(name) \
  _Static_assert(_Generic(&name, name##_fn : 1, default : 0), #name " has another type")
CHECK_TYPE(crateway_setCallbacks);
CHECK_TYPE(crateway_init);
CHECK_TYPE(crateway_login);
CHECK_TYPE(crateway_logout);
CHECK_TYPE(crateway_close);
CHECK_TYPE(crateway_query);
CHECK_TYPE(crateway_get_playlist);
CHECK_TYPE(crateway_opentrack);
CHECK_TYPE(crateway_track_addref);
CHECK_TYPE(crateway_readtrack);
CHECK_TYPE(crateway_closetrack);
CHECK_TYPE(crateway_reportPosition);
CHECK_TYPE(crateway_offline);

/* dlsym gives an object pointer; POSIX guarantees that it converts to a function pointer, and
 * copying the bytes says so without a cast that C11 leaves undefined. */
static int resolve(void* library, const char* name, void* target, size_t target_size, char* error,
                   size_t error_size) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    snprintf(error, error_size, "the plug-in lacks %s", name);
    return -1;
  }
  memcpy(target, &symbol, target_size);
  return 0;
}

#define RESOLVE(field, name) \
  resolve(plugin->library, name, &plugin->field, sizeof plugin->field, error, error_size)

int crateway_plugin_load(struct crateway_plugin* plugin, const char* path, char* error,
                         size_t error_size) {
  memset(plugin, 0, sizeof *plugin);
  /* RTLD_LOCAL keeps the plug-in's names out of the host's namespace; RTLD_NOW reports a
   * missing dependency here rather than at the first call. */
  plugin->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (plugin->library == NULL) {
    snprintf(error, error_size, "cannot load %s: %s", path, dlerror());
    return -1;
  }
  if (RESOLVE(setCallbacks, "crateway_setCallbacks") || RESOLVE(init, "crateway_init") ||
      RESOLVE(login, "crateway_login") || RESOLVE(logout, "crateway_logout") ||
      RESOLVE(close, "crateway_close") || RESOLVE(query, "crateway_query") ||
      RESOLVE(get_playlist, "crateway_get_playlist") || RESOLVE(opentrack, "crateway_opentrack") ||
      RESOLVE(track_addref, "crateway_track_addref") || RESOLVE(readtrack, "crateway_readtrack") ||
      RESOLVE(closetrack, "crateway_closetrack") ||
      RESOLVE(reportPosition, "crateway_reportPosition") || RESOLVE(offline, "crateway_offline")) {
    dlclose(plugin->library);
    plugin->library = NULL;
    return -1;
  }
  return 0;
}
