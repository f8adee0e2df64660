// TempFolder: a fresh folder under the system's temporary folder, removed with everything in it
// when the object goes: the data folder of a test's host, a benchmark's user folder, a fuzz
// target's scratch space. Made and removed on the owner's thread; nothing else may still write
// into it when it goes.
#ifndef CRATEWAY_TOOLS_HOST_HARNESS_TEMP_FOLDER_H
#define CRATEWAY_TOOLS_HOST_HARNESS_TEMP_FOLDER_H

#include <string>

namespace crateway::harness {

class TempFolder {
 public:
  // The folder's name starts with `prefix`, so that one left behind by a crash says whose it is.
  // Throws std::runtime_error when no folder can be made.
  explicit TempFolder(const std::string& prefix = "crateway-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace crateway::harness

#endif  // CRATEWAY_TOOLS_HOST_HARNESS_TEMP_FOLDER_H
