// The interactive host's deck model: see deck_model.h.
#include "deck_model.h"

#include <algorithm>

namespace demo {
namespace {

// Tags that cannot be mistaken for the tour's or for a pointer of the host's.
constexpr intptr_t kFirstDeckTag = 0xDEC0;
// Lies outside the deck tags 0xDEC0 to 0xDEC3, so deck_of can never take a locker addition for a
// deck.
constexpr intptr_t kLockerTag = 0x10C;
// 128,000 bits a second are 16 bytes a millisecond, so 4,800,000 bytes count as 300,000 ms, or
// five minutes.
constexpr int64_t kFallbackBytesPerMs = 16;  // 128 kbit/s

}  // namespace

// Gives 0 while both the length and the size are unknown; callers must check before dividing by
// it.
int64_t track_length_ms(const DeckState& state) {
  return state.length_ms > 0 ? state.length_ms : state.total / kFallbackBytesPerMs;
}

// The product is taken in 64 bits before the division: 9,600,000 bytes over 240,000 ms put 60,000
// ms at byte 2,400,000.
int64_t byte_position(const DeckState& state, int64_t position_ms) {
  const int64_t length_ms = track_length_ms(state);
  return length_ms > 0 ? state.total * position_ms / length_ms : 0;
}

// The tag is a number dressed as a pointer and must not be dereferenced; deck 2 is 0xDEC2, and
// deck_of turns it back into 2.
void* DeckModel::deck_tag(int deck) {
  return reinterpret_cast<void*>(kFirstDeckTag + deck);
}

void* DeckModel::locker_tag() {
  return reinterpret_cast<void*>(kLockerTag);
}

std::optional<int> DeckModel::deck_of(void* user_data) {
  const intptr_t tag = reinterpret_cast<intptr_t>(user_data);
  if (tag < kFirstDeckTag || tag >= kFirstDeckTag + kDeckCount) {
    return std::nullopt;
  }
  return static_cast<int>(tag - kFirstDeckTag);
}

void DeckModel::record_load(void* user_data, int64_t track_id, int32_t code, int32_t total,
                            int32_t available) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (user_data == locker_tag()) {
    // Only the latest addition is followed; news of an earlier one, or of a removal of another
    // track, is dropped.
    if (track_id == locker_.track_id) {
      locker_.load_code = code;
      locker_.total = std::max(total, 0);
      locker_.available = std::max(available, 0);
    }
    return;
  }
  const std::optional<int> deck = deck_of(user_data);
  // A deck that has moved on to another track ignores the news of the old one.
  if (!deck || decks_[*deck].track_id != track_id) {
    return;
  }
  DeckState& state = decks_[*deck];
  state.load_code = code;
  // A refusal or a failure carries -1 or 0: keep what had arrived.
  if (total > 0) {
    state.total = total;
    state.available = std::max(available, 0);
  }
}

void DeckModel::stop_all() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (DeckState& state : decks_) {
    state.playing = false;
  }
}

// Starts from a fresh state, so the load code is -1, the position 0 and the reader null. An
// earlier reader must have been taken out with unload first, or its pointer is lost here.
void DeckModel::load(int deck, int64_t track_id, std::string title, int64_t length_ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  DeckState loaded;
  loaded.track_id = track_id;
  loaded.title = std::move(title);
  loaded.length_ms = length_ms;
  decks_[deck] = std::move(loaded);
}

// The deck must still hold the track that was opened; otherwise the reader is not stored and stays
// with the caller.
void DeckModel::attach_reader(int deck, int64_t track_id, crateway_reader* reader) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (decks_[deck].track_id == track_id) {
    decks_[deck].reader = reader;
  }
}

// Clearing track_id along with the rest makes record_load ignore late callbacks for the old track.
crateway_reader* DeckModel::unload(int deck) {
  std::lock_guard<std::mutex> guard(mutex_);
  crateway_reader* reader = decks_[deck].reader;
  decks_[deck] = DeckState{};
  return reader;
}

// Must run before the plug-in is asked to add the track, because record_load drops reports whose
// id does not match.
void DeckModel::expect_locker(int64_t track_id) {
  std::lock_guard<std::mutex> guard(mutex_);
  locker_ = LockerState{};
  locker_.track_id = track_id;
}

bool DeckModel::set_playing(int deck, bool playing) {
  std::lock_guard<std::mutex> guard(mutex_);
  DeckState& state = decks_[deck];
  if (playing && state.reader == nullptr) {
    return false;
  }
  state.playing = playing;
  state.starved = false;
  state.margin_seconds = -1;
  return true;
}

void DeckModel::seek(int deck, int64_t position_ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  DeckState& state = decks_[deck];
  // With an unknown length the position is stored as given, and a playing deck finds the end by
  // reading.
  state.position_ms = state.length_ms > 0 ? std::min(position_ms, state.length_ms) : position_ms;
}

void DeckModel::advance(int deck, int64_t from_ms, int64_t to_ms, bool starved, bool at_end) {
  std::lock_guard<std::mutex> guard(mutex_);
  DeckState& state = decks_[deck];
  // If a thread read from 5000 to 5100 ms while the user sought to 60,000, the values differ and
  // its result is dropped, leaving the seek in force.
  if (state.position_ms != from_ms) {
    return;
  }
  state.position_ms = to_ms;
  state.starved = starved;
  if (at_end) {
    state.playing = false;
  }
}

void DeckModel::record_margin(int deck, double seconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  decks_[deck].margin_seconds = seconds;
}

// The copy includes the raw reader pointer, which is usable only until the prompt closes that
// reader.
DeckState DeckModel::deck(int deck) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return decks_[deck];
}

// One lock covers all four copies, so they belong to the same moment.
std::array<DeckState, kDeckCount> DeckModel::decks() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return decks_;
}

LockerState DeckModel::locker() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return locker_;
}

}  // namespace demo
