/*
 * The plug-in as a host sees it: libcrateway loaded with dlopen from a path chosen at run time
 * and its thirteen functions resolved by name. Used by the example's main thread only; nothing
 * here is shared with the library's threads.
 */
#ifndef CRATEWAY_EXAMPLE_C_HOST_CRATEWAY_PLUGIN_H
#define CRATEWAY_EXAMPLE_C_HOST_CRATEWAY_PLUGIN_H

#include <stddef.h>

#include "crateway/crateway.h"

/* The types of the thirteen functions, spelled out because C has no way to take them from the
 * header's declarations; crateway_plugin.c checks at compile time that they match. */
typedef int32_t (*crateway_setCallbacks_fn)(int32_t, crateway_status_callback,
                                            crateway_result_callback, crateway_track_callback);
typedef int32_t (*crateway_init_fn)(int32_t, const char*, const char*, const uint8_t*, int32_t,
                                    const char*, const char*);
typedef int32_t (*crateway_login_fn)(int32_t, const char*);
typedef int32_t (*crateway_logout_fn)(int32_t);
typedef void (*crateway_close_fn)(int32_t);
typedef crateway_request* (*crateway_query_fn)(int32_t, const char*, void*, int32_t,
                                               const char* const*, const char* const*, int32_t,
                                               const char* const*, const char* const*, int32_t,
                                               const char*);
typedef int32_t (*crateway_get_playlist_fn)(int32_t, int32_t, int64_t, void*);
typedef crateway_reader* (*crateway_opentrack_fn)(int32_t, int64_t, void*);
typedef int32_t (*crateway_track_addref_fn)(int32_t, crateway_reader*);
typedef int32_t (*crateway_readtrack_fn)(int32_t, crateway_reader*, uint8_t*, int32_t, int32_t,
                                         uint8_t*);
typedef void (*crateway_closetrack_fn)(int32_t, crateway_reader*);
typedef int32_t (*crateway_reportPosition_fn)(int32_t, int64_t, int32_t);
typedef int32_t (*crateway_offline_fn)(int32_t, int64_t, int32_t, void*);

struct crateway_plugin {
  void* library;
  crateway_setCallbacks_fn setCallbacks;
  crateway_init_fn init;
  crateway_login_fn login;
  crateway_logout_fn logout;
  crateway_close_fn close;
  crateway_query_fn query;
  crateway_get_playlist_fn get_playlist;
  crateway_opentrack_fn opentrack;
  crateway_track_addref_fn track_addref;
  crateway_readtrack_fn readtrack;
  crateway_closetrack_fn closetrack;
  crateway_reportPosition_fn reportPosition;
  crateway_offline_fn offline;
};

/* Loads the plug-in at path and resolves every function. Returns 0, or -1 with the reason in
 * error (dlerror's text or the missing name). The library stays loaded for the life of the
 * process: its threads may still run for a second after crateway_close. */
int crateway_plugin_load(struct crateway_plugin* plugin, const char* path, char* error,
                         size_t error_size);

#endif /* CRATEWAY_EXAMPLE_C_HOST_CRATEWAY_PLUGIN_H */
