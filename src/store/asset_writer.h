// AssetWriter: writes a download into its track file in whole 1024-byte blocks. The asset makes
// one when its download starts and drops it when the download ends; every call comes from the
// download's request thread with the asset's mutex held, which is the writer's only guard.
//
// A stored track file is the track's bytes followed by at most 1023 zero bytes. A block reaches
// the file only when it is whole (or, at the very end, zero-filled), so every byte below the
// received count minus 1023 is already in the file when write returns: this is what lets the
// asset announce bytes as readable while the download still runs.
#ifndef CRATEWAY_STORE_ASSET_WRITER_H
#define CRATEWAY_STORE_ASSET_WRITER_H

#include <array>
#include <cstddef>
#include <string>

#include "store/track_file.h"

namespace crateway {

class AssetWriter {
 public:
  // Creates the file or empties it; a file that cannot be created fails every write.
  explicit AssetWriter(const std::string& path);

  // Adds count bytes. The whole blocks among them go to the file in one call, together with a
  // block completed from the bytes kept from earlier; the rest is kept. False when data is null
  // or the file did not take a block.
  bool write(const char* data, size_t count);

  // Fills a kept partial block up with zero bytes and writes it. False when that write failed.
  bool finish();

 private:
  TrackFile file_;
  std::array<char, kTrackBlockBytes> block_{};
  size_t kept_ = 0;  // bytes of block_ in use
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_ASSET_WRITER_H
