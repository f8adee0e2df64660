// TrackFile: an open descriptor of a track file, owned and closed by this object. Readers read
// at a position with it and the download's writers write whole blocks at their place with it;
// raw descriptors keep each block one system call and make written bytes visible to every
// other descriptor of the file at once, with no user-space buffer to flush.
//
// A read handle belongs to one reader and is used by the thread that reads it; the write handle
// is shared by the writers of one download, under the asset's mutex.
#ifndef CRATEWAY_DOWNLOAD_TRACK_FILE_H
#define CRATEWAY_DOWNLOAD_TRACK_FILE_H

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

  // Writes every byte of the pieces, in order, from offset on. False when the file could not
  // take them all.
  bool write_at(const iovec* pieces, int piece_count, int64_t offset);
  // Drops every byte of the file. False when it could not.
  bool empty_out();

 private:
  explicit TrackFile(int descriptor) : descriptor_(descriptor) {}
  void close();

  int descriptor_ = -1;
};

}  // namespace crateway

#endif  // CRATEWAY_DOWNLOAD_TRACK_FILE_H
