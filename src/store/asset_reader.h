// AssetReader: what the host holds as a reader handle between opening and closing a track, and
// what the store holds to keep a load running. It reads the track file, whole blocks straight
// into the host's buffer and the edges of a request through a cache of one 1024-byte block, and
// knows how many bytes from the start may be read (available) and whether the track is
// complete; while the track downloads it also reads any other present range (PresentBlocks),
// and a read where nothing is present or arriving leaves a wish there, which the download
// serves with a priority range on its own threads. It passes every notification on to the
// host's track callback. It also follows where its deck plays (PlayGauge: its position reports,
// else its reads) and tells the plug-in's link arbiter how much audio the deck has ahead
// (ReaderPlay), at every notification, every position report and the store's reviews.
//
// Its asset owns it (shared with a host read in progress, so that a close on another thread
// cannot free it under the read). Each reader has a handle of its own, never given to another
// reader in the process: the host knows the reader only by that handle. Host threads call read;
// the download thread (with the asset's mutex held) and the store (with the store lock held)
// call notify. The reader's own lock guards available and the complete flag and is taken only
// around them; the file handle and the block cache belong to the thread that reads, as one
// reader is read by one thread at a time. A read never takes the asset's mutex, starts nothing
// and allocates nothing: it may run on a host's audio thread. What it copies belongs to one
// generation of the stored version: the available count and the cached block of an older one
// are not used, and a copy that a start-over overtook is not returned.
#ifndef CRATEWAY_STORE_ASSET_READER_H
#define CRATEWAY_STORE_ASSET_READER_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "download/present_blocks.h"
#include "download/track_file.h"
#include "net/transfer_class.h"
#include "os/recursive_mutex.h"
#include "store/play_gauge.h"
#include "store/reader_play.h"
#include "vocabulary/host_targets.h"

namespace crateway {

class AssetReader {
 public:
  // Read codes besides the count of bytes copied.
  static constexpr int32_t kReadFailed = -1;
  static constexpr int32_t kNothingReadable = -2;
  static constexpr int32_t kBadArgument = -3;

  // blocks is the asset's record of the present blocks of the file; track_class the transfer
  // class of the asset's fetches, which the reader counts itself in while its deck plays (a
  // reader made alone, for a file, has one of its own).
  AssetReader(
      std::string file_path, const ReaderNotification& notification,
      std::shared_ptr<PresentBlocks> blocks,
      std::shared_ptr<net::TransferClass> track_class = std::make_shared<net::TransferClass>());
  AssetReader(const AssetReader&) = delete;
  AssetReader& operator=(const AssetReader&) = delete;

  // Copies up to length bytes from position into buffer and returns the count copied. Returns
  // kNothingReadable when nothing is readable at position (setting *end_flag to 1 when the
  // track is complete), kReadFailed when the file cannot be read, kBadArgument for a null buffer
  // or a negative position or length. A null end_flag is allowed and never written.
  int32_t read(uint8_t* buffer, int32_t position, int32_t length, uint8_t* end_flag);

  // Records the readable count (code complete also marks the track complete), then tells the
  // host through the notification, if it has a dispatcher.
  void notify(int32_t code, int32_t total, int32_t available);

  ReaderHandle handle() const { return handle_; }

  // The deck reports where it plays (milliseconds into the track), and the link arbiter hears
  // at once what it has ahead. On the reporting host thread; never inside a read.
  void report_position(int32_t ms);
  // Tells the link arbiter where the deck stands now: whether it plays (PlayGauge) and how much
  // it has ahead. Any thread but a read's; takes the reader's lock for a moment.
  void review_play();

  int32_t available();
  bool is_complete();

 private:
  // The read handle. A reader made while the file was missing (the file is deleted before a
  // stored track is downloaded again) opens it once it is there.
  bool has_file();
  // Copies count readable bytes; the end flag is set only for the end of a complete track.
  int32_t copy_readable(uint8_t* buffer, int32_t position, int32_t count, bool complete,
                        uint8_t* end_flag);

  const ReaderHandle handle_;
  os::recursive_mutex lock_;
  TrackFile file_;
  const std::string file_path_;
  int32_t cached_block_ = -1;
  uint32_t cached_generation_ = 0;     // of the cached block
  int32_t available_ = 0;              // guarded by lock_
  uint32_t available_generation_ = 0;  // of available_; guarded by lock_
  bool complete_ = false;              // guarded by lock_
  bool load_failed_ = false;           // told a failure since its last progress; guarded by lock_
  const ReaderNotification notification_;
  const std::shared_ptr<PresentBlocks> blocks_;
  std::array<uint8_t, kTrackBlockBytes> block_cache_{};
  PlayGauge gauge_;
  ReaderPlay play_;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_ASSET_READER_H
