// LibraryOptions: the limits and switches a library facade is built with, which the client
// reads from its settings at start-up (the log, the cache, the events thread, the
// database). A plain record, constant once the library is built.
#ifndef CRATEWAY_LIBRARY_LIBRARY_OPTIONS_H
#define CRATEWAY_LIBRARY_LIBRARY_OPTIONS_H

#include <cstdint>

#include "os/logging.h"

namespace crateway {

struct LibraryOptions {
  os::LogConfig log;
  uint64_t cache_capacity = 0;  // tracks in the cache
  uint32_t analytics_sleep_ms = 0;
  uint32_t upload_sleep_ms = 0;
  bool upload_events = false;  // whether play events are uploaded at all
  uint64_t database_size_limit = 0;
};

}  // namespace crateway

#endif  // CRATEWAY_LIBRARY_LIBRARY_OPTIONS_H
