// Temporary folders: see temp_folder.h.
#include "host_harness/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace crateway::harness {

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, so pattern must be a writable string and
  // holds the real name only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("no temporary folder " + pattern);
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace crateway::harness
