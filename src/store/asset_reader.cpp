// AssetReader (see asset_reader.h): reads on host threads, notifications from the download
// thread or the store.
#include "store/asset_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "api/vocabulary/load_status.h"

namespace crateway {
namespace {

constexpr int32_t kBlockBytes = static_cast<int32_t>(kTrackBlockBytes);

// Handles count up from 1 for the life of the process; 2^64 opens never wrap around.
ReaderHandle next_handle() {
  static std::atomic<uint64_t> last{0};
  return static_cast<ReaderHandle>(last.fetch_add(1) + 1);
}

}  // namespace

AssetReader::AssetReader(std::string file_path, const ReaderNotification& notification)
    : handle_(next_handle()),
      file_(TrackFile::open_for_reading(file_path)),
      file_path_(std::move(file_path)),
      notification_(notification) {}

bool AssetReader::has_file() {
  if (!file_.is_open()) {
    file_ = TrackFile::open_for_reading(file_path_);
  }
  return file_.is_open();
}

int32_t AssetReader::read(uint8_t* buffer, int32_t position, int32_t length, uint8_t* end_flag) {
  if (!has_file()) {
    return kReadFailed;
  }
  if (buffer == nullptr || position < 0 || length < 0) {
    return kBadArgument;
  }
  int32_t readable = 0;
  {
    const os::recursive_mutex::scoped_lock hold(lock_);
    readable = available_ - position;
    if (readable < 1) {
      if (complete_ && end_flag != nullptr) {
        *end_flag = 1;
      }
      return kNothingReadable;
    }
  }
  const int32_t count = std::min(length, readable);
  if (count == 0) {
    return 0;
  }
  return copy_readable(buffer, position, count, end_flag);
}

int32_t AssetReader::copy_readable(uint8_t* buffer, int32_t position, int32_t count,
                                   uint8_t* end_flag) {
  int32_t copied = 0;
  while (copied < count) {
    const int32_t block = position / kBlockBytes;
    if (block != cached_block_) {
      // Forget the cached block first: a failed read leaves the cache half overwritten.
      cached_block_ = -1;
      const int64_t got = file_.read_at(block_cache_.data(), kTrackBlockBytes,
                                        static_cast<int64_t>(block) * kBlockBytes);
      if (got < 0) {
        return kReadFailed;
      }
      if (got < kBlockBytes) {
        if (end_flag != nullptr) {
          *end_flag = 1;
        }
        return copied;
      }
      cached_block_ = block;
    }
    const int32_t offset = position % kBlockBytes;
    const int32_t piece = std::min(count - copied, kBlockBytes - offset);
    std::memcpy(buffer + copied, block_cache_.data() + offset, static_cast<size_t>(piece));
    copied += piece;
    position += piece;
  }
  return copied;
}

void AssetReader::notify(int32_t code, int32_t total, int32_t available) {
  {
    const os::recursive_mutex::scoped_lock hold(lock_);
    available_ = available;
    if (code == load::complete) {
      complete_ = true;
    }
  }
  notification_.notify(code, total, available, handle_);
}

int32_t AssetReader::available() {
  const os::recursive_mutex::scoped_lock hold(lock_);
  return available_;
}

bool AssetReader::is_complete() {
  const os::recursive_mutex::scoped_lock hold(lock_);
  return complete_;
}

}  // namespace crateway
