// Track ids from the names of stored files, read with the C library's decimal conversion so
// that white space, a sign and trailing text behave as everywhere else in the library. Called
// on the starting thread by the size back-fill and the store's start-up walk; no lock.
#include "db/id_from_stem.h"

#include <cerrno>
#include <cstdlib>

#include "os/files.h"

namespace crateway {

int64_t id_from_stem(spdlog::logger& logger, const std::string& file_name) {
  const std::string name = os::file_name_of(file_name);
  const std::string stem = name.substr(0, name.rfind('.'));
  const char* start = stem.c_str();
  char* end = nullptr;
  errno = 0;
  const long long id = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE) {
    logger.error("Failed to parse asset id from filename stem {}.", stem);
    return 0;
  }
  return static_cast<int64_t>(id);
}

}  // namespace crateway
