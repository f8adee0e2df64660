// AssetReader (see asset_reader.h): reads on host threads, notifications from the download
// thread or the store.
#include "store/asset_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "os/clock.h"
#include "vocabulary/load_status.h"

namespace crateway {
namespace {

constexpr int32_t kBlockBytes = static_cast<int32_t>(kTrackBlockBytes);

// Handles count up from 1 for the life of the process; 2^64 opens never wrap around.
ReaderHandle next_handle() {
  static std::atomic<uint64_t> last{0};
  return static_cast<ReaderHandle>(last.fetch_add(1) + 1);
}

}  // namespace

AssetReader::AssetReader(std::string file_path, const ReaderNotification& notification,
                         std::shared_ptr<PresentBlocks> blocks,
                         std::shared_ptr<net::TransferClass> track_class)
    : handle_(next_handle()),
      file_(TrackFile::open_for_reading(file_path)),
      file_path_(std::move(file_path)),
      notification_(notification),
      blocks_(std::move(blocks)),
      play_(net::LinkArbiter::shared(), std::move(track_class)) {}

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
  gauge_.note_read(position, os::clock().monotonic_ms());
  const uint32_t generation = blocks_->generation();
  int64_t readable = 0;
  bool complete = false;
  {
    const os::recursive_mutex::scoped_lock hold(lock_);
    // A count told of a version that has been dropped since says nothing of this one.
    readable =
        (available_generation_ == generation ? static_cast<int64_t>(available_) : 0) - position;
    complete = complete_;
  }
  if (cached_generation_ != generation) {
    cached_block_ = -1;
    cached_generation_ = generation;
  }
  if (readable < 1 && !complete) {
    // Past the bytes readable from the start, a range of its own may be present.
    readable = static_cast<int64_t>(blocks_->readable_at(static_cast<uint64_t>(position)));
  }
  if (readable < 1) {
    if (complete) {
      if (end_flag != nullptr) {
        *end_flag = 1;
      }
    } else {
      blocks_->wish_for(static_cast<uint64_t>(position));
    }
    return kNothingReadable;
  }
  const auto count = static_cast<int32_t>(std::min<int64_t>(length, readable));
  if (count == 0) {
    return 0;
  }
  const int32_t copied = copy_readable(buffer, position, count, complete, end_flag);
  if (blocks_->generation() != generation) {
    // A start-over came while the bytes were copied: they may be of two versions.
    cached_block_ = -1;
    return kNothingReadable;
  }
  return copied;
}

int32_t AssetReader::copy_readable(uint8_t* buffer, int32_t position, int32_t count, bool complete,
                                   uint8_t* end_flag) {
  // The file ends before the readable bytes do: at the end of a complete track that is its
  // end; otherwise the bytes are not there yet.
  const auto ended_short = [&](int32_t copied) {
    if (complete && end_flag != nullptr) {
      *end_flag = 1;
    }
    return copied > 0 || complete ? copied : kNothingReadable;
  };
  int32_t copied = 0;
  while (copied < count) {
    const int32_t offset = position % kBlockBytes;
    const int32_t left = count - copied;
    if (offset == 0 && left >= kBlockBytes) {
      // Whole blocks go straight into the host's buffer, all in one call.
      const int32_t whole = left - left % kBlockBytes;
      const int64_t got = file_.read_at(buffer + copied, static_cast<size_t>(whole), position);
      if (got < 0) {
        return kReadFailed;
      }
      const auto whole_got = static_cast<int32_t>(got - got % kBlockBytes);
      copied += whole_got;
      position += whole_got;
      if (whole_got < whole) {
        // As in the cached path, only whole blocks count.
        return ended_short(copied);
      }
      continue;
    }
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
        return ended_short(copied);
      }
      cached_block_ = block;
    }
    const int32_t piece = std::min(left, kBlockBytes - offset);
    std::memcpy(buffer + copied, block_cache_.data() + offset, static_cast<size_t>(piece));
    copied += piece;
    position += piece;
  }
  return copied;
}

void AssetReader::notify(int32_t code, int32_t total, int32_t available) {
  {
    const os::recursive_mutex::scoped_lock hold(lock_);
    if (complete_ && code == load::complete) {
      // A deck hears of its track's completion once. A reader opened just as the download
      // ended is told by its open, and the end, still on its way to the store, tells every
      // reader again.
      return;
    }
    available_ = available;
    available_generation_ = blocks_->generation();
    if (code == load::complete) {
      complete_ = true;
    }
    load_failed_ = code != load::complete && code != load::progress;
  }
  notification_.notify(code, total, available, handle_);
  // A playing deck's margin changes with every block, and a load that ends changes it for good:
  // the arbiter hears of it at once.
  review_play();
}

void AssetReader::report_position(int32_t ms) {
  gauge_.note_position(ms, os::clock().monotonic_ms());
  review_play();
}

void AssetReader::review_play() {
  const TrackPace pace{blocks_->length(), blocks_->duration_ms()};
  std::optional<uint64_t> position = gauge_.play_position(os::clock().monotonic_ms(), pace);
  bool complete = false;
  {
    const os::recursive_mutex::scoped_lock hold(lock_);
    complete = complete_;
    // A failed load brings nothing more: its deck must not hold the link for ever.
    if (load_failed_ && !complete) {
      position.reset();
    }
  }
  uint64_t readable = 0;
  if (position) {
    // A complete track is readable to its end from anywhere.
    readable = complete ? std::numeric_limits<uint32_t>::max() : blocks_->readable_at(*position);
  }
  try {
    play_.review(position, readable, pace);
  } catch (const std::bad_alloc&) {
    // Without its Play the deck goes uncounted until the next review: the link is shared as if
    // it did not play, which costs it its lead but nothing else.
  }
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
