// TrackFile: an open descriptor of a track file, owned and closed by this object. Readers read
// whole blocks at a position with it and the download's writer appends blocks with it; raw
// descriptors keep each block one system call and make written bytes visible to every other
// descriptor of the file at once, with no user-space buffer to flush.
//
// One object belongs to one reader or one writer, and that owner's lock guards it.
#ifndef CRATEWAY_STORE_TRACK_FILE_H
#define CRATEWAY_STORE_TRACK_FILE_H

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace crateway {

// Track files hold whole blocks of this size; readers read them a block at a time.
inline constexpr size_t kTrackBlockBytes = 1024;

class TrackFile {
 public:
  TrackFile() = default;
  ~TrackFile();
  TrackFile(TrackFile&& other) noexcept;
  TrackFile& operator=(TrackFile&& other) noexcept;
  TrackFile(const TrackFile&) = delete;
  TrackFile& operator=(const TrackFile&) = delete;

  // A closed TrackFile when the file cannot be opened.
  static TrackFile open_for_reading(const std::string& path);
  // Creates the file, or empties the one that is there.
  static TrackFile create_for_writing(const std::string& path);

  bool is_open() const { return descriptor_ >= 0; }

  // Reads up to count bytes at offset; fewer only at the end of the file. The count read, or -1
  // on failure.
  int64_t read_at(void* buffer, size_t count, int64_t offset) const;

  // Appends every byte of the pieces, in order. False when the file could not take them all.
  bool append(const iovec* pieces, int piece_count);

 private:
  explicit TrackFile(int descriptor) : descriptor_(descriptor) {}
  void close();

  int descriptor_ = -1;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_TRACK_FILE_H
