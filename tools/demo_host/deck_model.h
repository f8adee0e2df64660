// The interactive host's four decks and its locker download: what each deck holds, how far its
// track has arrived and where it plays. Written by the plug-in's track callbacks (download and
// request threads, or inside the host's own calls), by the status callback, by the prompt and by
// the decks' play threads; read by the view. One mutex guards it all, and nobody calls the
// plug-in while holding it, so a callback taking it never waits on the plug-in.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_DECK_MODEL_H
#define CRATEWAY_TOOLS_DEMO_HOST_DECK_MODEL_H

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "crateway/crateway.h"

namespace demo {

constexpr int kDeckCount = 4;

struct DeckState {
  int64_t track_id = 0;  // 0: no track loaded
  std::string title;
  int64_t length_ms = 0;  // 0 when the listing did not say
  crateway_reader* reader = nullptr;
  int32_t load_code = -1;  // the code of the last track callback; -1 before the first
  int32_t total = 0;       // bytes, from the track callbacks
  int32_t available = 0;
  int64_t position_ms = 0;
  bool playing = false;
  bool starved = false;  // playing, but the bytes at the position have not arrived yet
  // Seconds of audio readable ahead of the position, as the play thread last found; -1 before.
  double margin_seconds = -1;
};

// The byte of a deck's track that position_ms lies at (the track's bytes spread evenly over its
// length; a length the listing did not give is taken from 128 kbit/s audio); 0 while the size is
// unknown.
int64_t track_length_ms(const DeckState& state);
int64_t byte_position(const DeckState& state, int64_t position_ms);

struct LockerState {
  int64_t track_id = 0;  // 0: nothing added in this session
  int32_t load_code = -1;
  int32_t total = 0;
  int32_t available = 0;
};

class DeckModel {
 public:
  // The user_data of a deck's opens and of locker additions.
  static void* deck_tag(int deck);
  static void* locker_tag();

  // Track callback: records the download state of the deck or locker addition it names.
  void record_load(void* user_data, int64_t track_id, int32_t code, int32_t total,
                   int32_t available);
  // Another device plays: every deck stops, and its play thread ends on its next tick.
  void stop_all();

  // The prompt: a deck gets a track before it is opened, so a refusal inside the open is kept.
  void load(int deck, int64_t track_id, std::string title, int64_t length_ms);
  void attach_reader(int deck, int64_t track_id, crateway_reader* reader);
  // Empties the deck; returns its reader for the caller to close.
  crateway_reader* unload(int deck);
  void expect_locker(int64_t track_id);
  // False when the deck has no reader to play.
  bool set_playing(int deck, bool playing);
  void seek(int deck, int64_t position_ms);

  // A play thread: moves the deck from from_ms to to_ms unless a seek moved it meanwhile.
  void advance(int deck, int64_t from_ms, int64_t to_ms, bool starved, bool at_end);
  void record_margin(int deck, double seconds);

  DeckState deck(int deck) const;
  std::array<DeckState, kDeckCount> decks() const;
  LockerState locker() const;

 private:
  static std::optional<int> deck_of(void* user_data);

  mutable std::mutex mutex_;
  std::array<DeckState, kDeckCount> decks_;
  LockerState locker_;
};

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_DECK_MODEL_H
