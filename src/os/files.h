// Files, folders and paths as every part of the library outside the database uses them: UTF-8
// paths joined with "/", folders made one level at a time, listings, and whole-file reads and
// writes. None of these operations logs or throws; failure shows only in the result.
//
// Linux has no name limits of its own below the file system's: a name may have NAME_MAX bytes
// and a path PATH_MAX bytes, and the listing operations stop at those limits.
#ifndef CRATEWAY_OS_FILES_H
#define CRATEWAY_OS_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace crateway::os {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// "folder/name", with no normalisation ("a/" and "b" give "a//b").
std::string join_path(const std::string& folder, const std::string& name);

// Creates the one folder that path names (its parent must exist). True when it was created or
// already exists.
bool make_directory(const std::string& path, unsigned mode = 0777);

// join_path, then make_directory; returns the joined path whether or not the folder was made.
std::string make_subfolder(const std::string& folder, const std::string& name);

// Opens a file with a standard mode text ("rb", "wb", ...); null on failure.
File open_file(const std::string& path, const char* mode);

// The whole content of folder/name, or nothing when the file cannot be opened or is empty.
// The text ends at the file's first zero byte, as the files written below carry one.
std::optional<std::string> read_text_file(const std::string& folder, const std::string& name);

// Writes text and its terminating zero byte as the whole new content of folder/name.
void write_text_file(const std::string& folder, const std::string& name, const std::string& text);

// Writes length bytes to path opened with mode and flushes; returns the bytes written (0 on
// failure).
size_t write_file(const std::string& path, const void* bytes, size_t length, const char* mode);

// What replace_file puts after the final name, followed by a random number, while it writes.
inline constexpr const char* kTemporaryMark = ".tmp";

// Writes bytes under a temporary name beside path (path, temporary_mark and a random number)
// and renames it into place, so a reader never sees a half-written file. A writer that must
// tell its own leftovers from those of other writers into the same folder gives a mark of its
// own, starting with kTemporaryMark. False when any step failed (the temporary file is
// removed; only the end of the process in the middle leaves one behind).
bool replace_file(const std::string& path, const void* bytes, size_t length,
                  const std::string& temporary_mark = kTemporaryMark);

bool create_empty_file(const std::string& path);
bool remove_file(const std::string& path);
void remove_in_folder(const std::string& folder, const std::string& name);

// The file's size in bytes, 0 when its status cannot be read.
uint32_t file_size(const std::string& path);

// Copies every byte of source over destination (created or truncated). A source that cannot be
// opened leaves an empty destination. Always true.
bool copy_file(const std::string& source, const std::string& destination);

// The text after the last "/" or "\", or the whole path.
std::string file_name_of(const std::string& path);
bool ends_with(const std::string& text, const std::string& suffix);

bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);

// Names of the regular files of folder in listing order.
std::vector<std::string> list_files(const std::string& folder);

// Step-by-step listing of every entry of a folder ("." and ".." included), in listing order.
struct ListingEntry {
  std::string name;
  bool is_folder = false;
};

class Listing {
 public:
  virtual ~Listing() = default;
  virtual std::optional<ListingEntry> next_entry() = 0;
};

// Null when folder is empty or cannot be listed. Closing is the destructor's job.
std::unique_ptr<Listing> open_listing(const std::string& folder);

// UTF-8 <-> UTF-16. to_utf16 gives an empty text for input that is not valid UTF-8.
std::u16string to_utf16(const char* text);
std::string to_utf8(const char16_t* text);

}  // namespace crateway::os

#endif  // CRATEWAY_OS_FILES_H
