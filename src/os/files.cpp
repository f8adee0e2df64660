// POSIX implementation of the file operations. Paths are UTF-8 bytes, which is what Linux file
// systems take, so no conversion happens on the way in.
#include "os/files.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/random.h"

namespace crateway::os {
namespace {

// PATH_MAX counts the terminating zero byte, so with Linux's 4096 the longest path that passes has
// 4095 bytes.
bool path_fits(const std::string& path) {
  return path.size() < PATH_MAX;
}

// Owns the open directory stream from construction to destruction. The destructor closes it
// without a null check, so the constructor must be given a stream that opendir really returned, as
// open_listing does.
class DirectoryListing final : public Listing {
 public:
  explicit DirectoryListing(DIR* directory) : directory_(directory) {}
  ~DirectoryListing() override { closedir(directory_); }

  std::optional<ListingEntry> next_entry() override {
    const dirent* entry = readdir(directory_);
    // The end of the folder and a read error both arrive here as null and are not told apart.
    if (entry == nullptr) {
      return std::nullopt;
    }
    ListingEntry result;
    // Copied out, because the next readdir on this stream may overwrite the entry.
    result.name = entry->d_name;
    // Some file systems leave the type unknown, and then the status decides. fstatat looks the
    // name up relative to the open directory, so no path has to be joined; an entry whose status
    // cannot be read counts as no folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      result.is_folder =
          fstatat(dirfd(directory_), entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
    } else {
      result.is_folder = entry->d_type == DT_DIR;
    }
    return result;
  }

 private:
  DIR* directory_;
};

}  // namespace

std::string join_path(const std::string& folder, const std::string& name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).append("/").append(name);
  return path;
}

bool make_directory(const std::string& path, unsigned mode) {
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) {
    return true;
  }
  // EEXIST is also what mkdir reports when a plain file has the name, hence the second look. A
  // folder that was already there keeps its own permissions, whatever mode says.
  return errno == EEXIST && is_directory(path);
}

std::string make_subfolder(const std::string& folder, const std::string& name) {
  std::string path = join_path(folder, name);
  make_directory(path, 0777);
  return path;
}

File open_file(const std::string& path, const char* mode) {
  return File(std::fopen(path.c_str(), mode));
}

std::optional<std::string> read_text_file(const std::string& folder, const std::string& name) {
  File file = open_file(join_path(folder, name), "rb");
  if (!file) {
    return std::nullopt;
  }
  std::string content;
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
    content.append(block, got);
  }
  // fread returns 0 at the end and on an error alike; after an error the part read so far is
  // dropped rather than returned as if whole.
  if (std::ferror(file.get()) || content.empty()) {
    return std::nullopt;
  }
  // "abc" stored by write_text_file is 4 bytes long and comes back as 3. A stored empty text is
  // one zero byte, so it passes the check for emptiness above and comes back as an empty text, not
  // as nothing.
  const size_t end = content.find('\0');
  if (end != std::string::npos) {
    content.resize(end);
  }
  return content;
}

void write_text_file(const std::string& folder, const std::string& name, const std::string& text) {
  write_file(join_path(folder, name), text.c_str(), text.size() + 1, "wb");
}

size_t write_file(const std::string& path, const void* bytes, size_t length, const char* mode) {
  File file = open_file(path, mode);
  if (!file) {
    return 0;
  }
  const size_t written = length == 0 ? 0 : std::fwrite(bytes, 1, length, file.get());
  // Small writes may still sit in the stream's buffer, so a full disk can show up only here; the
  // count from fwrite is then worthless.
  if (std::fflush(file.get()) != 0) {
    return 0;
  }
  return written;
}

bool replace_file(const std::string& path, const void* bytes, size_t length,
                  const std::string& temporary_mark) {
  uint32_t salt = 0;
  random_bytes(&salt, sizeof salt);
  // Stays in the folder of path because rename cannot cross file systems. With the default mark
  // and a salt of 17, "a.txt" is written as "a.txt.tmp17".
  const std::string temporary = path + temporary_mark + std::to_string(salt);
  bool written = false;
  {
    File file = open_file(temporary, "wb");
    // The order matters: fflush hands the buffered bytes to the kernel, and only then can fsync
    // push them to disk. The enclosing block closes the file before the rename.
    written = file && (length == 0 || std::fwrite(bytes, 1, length, file.get()) == length) &&
              std::fflush(file.get()) == 0 && fsync(fileno(file.get())) == 0;
  }
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) {
    return true;
  }
  std::remove(temporary.c_str());
  return false;
}

bool create_empty_file(const std::string& path) {
  return static_cast<bool>(open_file(path, "wb"));
}

bool remove_file(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

void remove_in_folder(const std::string& folder, const std::string& name) {
  remove_file(join_path(folder, name));
}

uint32_t file_size(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return 0;
  }
  return static_cast<uint32_t>(status.st_size);
}

bool copy_file(const std::string& source, const std::string& destination) {
  File out = open_file(destination, "wb");
  File in = open_file(source, "rb");
  if (!in || !out) {
    return true;
  }
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, in.get())) > 0) {
    if (std::fwrite(block, 1, got, out.get()) != got) {
      break;
    }
  }
  return true;
}

std::string file_name_of(const std::string& path) {
  // Both separators count, so "a/b\c.txt" gives "c.txt"; a path ending in a separator gives an
  // empty name.
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool ends_with(const std::string& text, const std::string& suffix) {
  // The length test comes first because the subtraction below would wrap around for a suffix
  // longer than text.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_directory(const std::string& path) {
  struct stat status {};
  return path_fits(path) && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat status {};
  return path_fits(path) && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::vector<std::string> list_files(const std::string& folder) {
  std::vector<std::string> names;
  if (!path_fits(folder)) {
    return names;
  }
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(directory)) {
    const size_t name_length = std::strlen(entry->d_name);
    // The 2 stands for the slash and the terminating zero: with a folder path of 4000 bytes, a
    // name of 93 bytes still fits and one of 94 ends the listing. The names gathered until then
    // are returned.
    if (name_length > NAME_MAX || folder.size() + name_length + 2 >= PATH_MAX) {
      break;
    }
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      regular =
          fstatat(dirfd(directory), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
    }
    if (regular) {
      names.emplace_back(entry->d_name, name_length);
    }
  }
  // The break above leads here too; a return added inside the loop would leave the stream open.
  closedir(directory);
  return names;
}

std::unique_ptr<Listing> open_listing(const std::string& folder) {
  if (folder.empty() || !path_fits(folder)) {
    return nullptr;
  }
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    return nullptr;
  }
  return std::make_unique<DirectoryListing>(directory);
}

}  // namespace crateway::os
