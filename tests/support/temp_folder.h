// A fresh folder under the system's temporary folder, removed with everything in it at the end
// of the test.
#ifndef CRATEWAY_TESTS_SUPPORT_TEMP_FOLDER_H
#define CRATEWAY_TESTS_SUPPORT_TEMP_FOLDER_H

#include <string>

namespace crateway::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads a whole file as bytes ("" when missing).
std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_TEMP_FOLDER_H
