// TrackFile over POSIX descriptors (see track_file.h). Interrupted calls are repeated; a short
// write is continued from where it stopped, so only a real failure (a full disk, an I/O error)
// ends a write.
#include "download/track_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace crateway {

TrackFile::~TrackFile() {
  close();
}

TrackFile::TrackFile(TrackFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

TrackFile& TrackFile::operator=(TrackFile&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

void TrackFile::close() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
}

TrackFile TrackFile::open_for_reading(const std::string& path) {
  return TrackFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

TrackFile TrackFile::create_for_writing(const std::string& path) {
  // Emptying a file that is already empty would still count as a truncation for ext4, which
  // then pushes the whole new content to the disk when the file is closed: tens of
  // milliseconds at the end of every download. So only a file with bytes in it is truncated.
  TrackFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  struct stat status {};
  if (file.is_open() && (::fstat(file.descriptor_, &status) != 0 ||
                         (status.st_size != 0 && ::ftruncate(file.descriptor_, 0) != 0))) {
    file.close();
  }
  return file;
}

int64_t TrackFile::read_at(void* buffer, size_t count, int64_t offset) const {
  if (descriptor_ < 0 || offset < 0) {
    return -1;
  }
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(descriptor_, bytes + done, count - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (got == 0) {
      break;  // end of file
    }
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool TrackFile::empty_out() {
  return descriptor_ >= 0 && ::ftruncate(descriptor_, 0) == 0;
}

bool TrackFile::write_at(const iovec* pieces, int piece_count, int64_t offset) {
  if (descriptor_ < 0 || offset < 0) {
    return false;
  }
  std::vector<iovec> left(pieces, pieces + piece_count);
  size_t first = 0;
  for (;;) {
    while (first < left.size() && left[first].iov_len == 0) {
      ++first;
    }
    if (first == left.size()) {
      return true;
    }
    const ssize_t written =
        ::pwritev(descriptor_, left.data() + first, static_cast<int>(left.size() - first), offset);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (written == 0) {
      return false;
    }
    offset += written;
    // Skip what went out: whole pieces first, then the front of a piece written in part.
    size_t skip = static_cast<size_t>(written);
    while (first < left.size() && skip >= left[first].iov_len) {
      skip -= left[first].iov_len;
      ++first;
    }
    if (first < left.size()) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + skip;
      left[first].iov_len -= skip;
    }
  }
}

}  // namespace crateway
