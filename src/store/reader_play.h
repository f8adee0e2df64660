// ReaderPlay: what one reader tells the plug-in's link arbiter while its deck plays: a Play of
// its own, with its margin (the seconds of audio readable ahead of the play position) or that
// it waits for bytes, and one player counted on its track's transfer class, so that the track's
// fetches go first while transfers of tracks nobody plays are held. A deck that stops playing,
// or a reader that goes, gives both up.
//
// The reader owns it; reviews come from the host thread that reports a position, from the
// download's threads at its events and from the client's worker once a second, never from a
// read. mutex_ guards the Play; it is innermost (only the arbiter's own lock is taken inside).
#ifndef CRATEWAY_STORE_READER_PLAY_H
#define CRATEWAY_STORE_READER_PLAY_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "net/link_arbiter.h"
#include "net/transfer_class.h"
#include "store/play_gauge.h"

namespace crateway {

class ReaderPlay {
 public:
  ReaderPlay(std::shared_ptr<net::LinkArbiter> arbiter,
             std::shared_ptr<net::TransferClass> track_class);
  ~ReaderPlay();
  ReaderPlay(const ReaderPlay&) = delete;
  ReaderPlay& operator=(const ReaderPlay&) = delete;

  // position: where the deck plays (PlayGauge), nothing when it does not; readable: the bytes
  // readable from there on. Throws std::bad_alloc when a Play cannot be made.
  void review(std::optional<uint64_t> position, uint64_t readable, const TrackPace& pace);

  bool plays() const;

 private:
  void stop_locked();

  const std::shared_ptr<net::LinkArbiter> arbiter_;
  const std::shared_ptr<net::TransferClass> track_class_;
  mutable std::mutex mutex_;
  std::unique_ptr<net::LinkArbiter::Play> play_;  // guarded by mutex_; while the deck plays
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_READER_PLAY_H
