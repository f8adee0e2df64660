// A file opened for reading a known number of bytes: the play-event reader and the credential
// files read whole files through it.
#ifndef CRATEWAY_OS_FILE_READER_H
#define CRATEWAY_OS_FILE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/files.h"

namespace crateway::os::file {

class FileReader {
 public:
  FileReader(std::string path, std::string mode);
  virtual ~FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // Size from the file status when opened; 0 when not open.
  uint32_t size() const { return size_; }
  // Reads length bytes from the start; false when not open, empty, or shorter than length.
  bool read(void* buffer, size_t length);

 private:
  std::string path_;
  std::string mode_;
  File file_;
  uint32_t size_ = 0;
};

}  // namespace crateway::os::file

#endif  // CRATEWAY_OS_FILE_READER_H
