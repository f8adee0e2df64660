// FileReader (see file_reader.h): one owner's open file; no lock.
#include "os/file_reader.h"

#include <sys/stat.h>

namespace crateway::os::file {

// Opens the file once and takes its size from the open descriptor; read() checks each request
// against that stored size.
FileReader::FileReader(std::string path, std::string mode)
    : path_(std::move(path)), mode_(std::move(mode)), file_(open_file(path_, mode_.c_str())) {
  struct stat status {};
  if (file_ && fstat(fileno(file_.get()), &status) == 0) {
    size_ = static_cast<uint32_t>(status.st_size);
  }
}

bool FileReader::read(void* buffer, size_t length) {
  if (!file_ || size_ == 0 || size_ < length) {
    return false;
  }
  // Each read starts again at byte 0, so repeated calls return the same leading bytes.
  std::rewind(file_.get());
  return std::fread(buffer, 1, length, file_.get()) == length;
}

}  // namespace crateway::os::file
