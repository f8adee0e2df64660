// The play thread of one deck: while the deck plays it wakes every 100 ms, reads the stretch of
// the track that the elapsed real time covers, as an audio engine would, and reports the
// position, and looks how many seconds of audio are readable ahead of it (the deck's margin,
// which the plug-in keeps up before it spends the link on tracks nobody plays). Bytes that have
// not arrived hold the deck where it is until they do. Started and
// stopped by the prompt's thread; the thread itself calls the plug-in only through TrackCalls
// and keeps its state in the DeckModel.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_DECK_PLAYER_H
#define CRATEWAY_TOOLS_DEMO_HOST_DECK_PLAYER_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "deck_model.h"
#include "track_calls.h"

namespace demo {

class DeckPlayer {
 public:
  DeckPlayer(int deck, DeckModel& model, TrackCalls& calls)
      : deck_(deck), model_(model), calls_(calls) {}
  ~DeckPlayer() { stop(); }
  DeckPlayer(const DeckPlayer&) = delete;
  DeckPlayer& operator=(const DeckPlayer&) = delete;

  // Starts the thread for a deck the model already marks as playing.
  void start();
  // Ends the thread and waits for it; the deck's reader may be closed afterwards.
  void stop();

 private:
  enum class Fetch { read, not_arrived, end, failed };

  void run();
  // Reads the bytes [from, to) of the deck's track.
  Fetch fetch(crateway_reader* reader, int64_t from, int64_t to);
  // Seconds of audio readable from the byte at position_ms on (up to a minute and a half).
  double margin(const DeckState& state, int64_t position_ms);

  const int deck_;
  DeckModel& model_;
  TrackCalls& calls_;
  std::vector<uint8_t> buffer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_DECK_PLAYER_H
