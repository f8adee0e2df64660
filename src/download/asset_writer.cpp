// AssetWriter (see asset_writer.h). Runs on a transfer's request thread under the asset's mutex.
#include "download/asset_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace crateway {
namespace {

int64_t offset_of(uint32_t block) {
  return static_cast<int64_t>(block) * static_cast<int64_t>(kTrackBlockBytes);
}

}  // namespace

AssetWriter::AssetWriter(std::shared_ptr<TrackFile> file, uint32_t first_block)
    : file_(std::move(file)), next_block_(first_block) {}

bool AssetWriter::write(const char* data, size_t count) {
  if (file_ == nullptr || !file_->is_open() || (data == nullptr && count > 0)) {
    return false;
  }
  if (count == 0) {
    return true;
  }
  taken_ += count;
  if (kept_ > 0) {
    const size_t taken = std::min(count, kTrackBlockBytes - kept_);
    std::memcpy(block_.data() + kept_, data, taken);
    kept_ += taken;
    data += taken;
    count -= taken;
    if (kept_ < kTrackBlockBytes) {
      return true;
    }
  }
  // A system call per block would cost a third of the throughput of a fast download, so the
  // completed kept block and every whole block of data go out together.
  const size_t whole = count - count % kTrackBlockBytes;
  const iovec pieces[] = {
      {block_.data(), kept_},
      {const_cast<char*>(data), whole},
  };
  if (!file_->write_at(pieces, 2, offset_of(next_block_))) {
    return false;
  }
  next_block_ += static_cast<uint32_t>((kept_ + whole) / kTrackBlockBytes);
  kept_ = count - whole;
  if (kept_ > 0) {
    std::memcpy(block_.data(), data + whole, kept_);
  }
  return true;
}

bool AssetWriter::finish() {
  if (kept_ == 0) {
    return file_ != nullptr && file_->is_open();
  }
  std::fill(block_.begin() + static_cast<std::ptrdiff_t>(kept_), block_.end(), '\0');
  const iovec piece{block_.data(), kTrackBlockBytes};
  kept_ = 0;
  if (!file_->write_at(&piece, 1, offset_of(next_block_))) {
    return false;
  }
  ++next_block_;
  return true;
}

}  // namespace crateway
