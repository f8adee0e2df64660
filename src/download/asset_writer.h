// AssetWriter: writes one transfer's answer into the track file in whole 1024-byte blocks, from
// the block at which the answer starts. A download has one writer per transfer (the whole
// track, a resumed part, a priority range), all on one shared write handle; every call comes
// from that transfer's request thread with the asset's mutex held, which is the writer's only
// guard.
//
// A stored track file is the track's bytes followed by at most 1023 zero bytes. A block reaches
// the file only when it is whole (or, as the track's last, zero-filled), so a block the writer
// has written holds its final bytes whatever order the blocks came in, and a part cut in the
// middle of a block leaves that block to be fetched again.
#ifndef CRATEWAY_DOWNLOAD_ASSET_WRITER_H
#define CRATEWAY_DOWNLOAD_ASSET_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "download/track_file.h"

namespace crateway {

class AssetWriter {
 public:
  // Writes into file, which the download opened for writing, from block first_block on; a
  // closed file fails every write.
  AssetWriter(std::shared_ptr<TrackFile> file, uint32_t first_block);

  // Adds count bytes. The whole blocks among them go to the file at their place in one call,
  // together with a block completed from the bytes kept from earlier; the rest is kept. False
  // when data is null or the file did not take a block.
  bool write(const char* data, size_t count);

  // Fills a kept partial block up with zero bytes and writes it. False when that write failed.
  bool finish();

  // The block the next whole block goes to: every block from the first up to it is written.
  uint32_t next_block() const { return next_block_; }
  // Bytes taken so far, kept ones included.
  uint64_t taken() const { return taken_; }

 private:
  std::shared_ptr<TrackFile> file_;
  uint32_t next_block_;
  uint64_t taken_ = 0;
  std::array<char, kTrackBlockBytes> block_{};
  size_t kept_ = 0;  // bytes of block_ in use
};

}  // namespace crateway

#endif  // CRATEWAY_DOWNLOAD_ASSET_WRITER_H
