// The load of a track nobody plays (a preload, a locker addition) beside a deck that plays,
// against scripted answers on the driven clock: it gets no byte while the deck is short of audio
// or between the marks, goes on once the deck is well ahead, and time spent held, however long,
// never counts against the load's stall rule. The live suite (shared_link_test) runs the same
// over TLS, with the receive paused in libcurl.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/library_database.h"
#include "host_harness/temp_folder.h"
#include "net/link_arbiter.h"
#include "net/transport_code.h"
#include "store/asset_store.h"
#include "store/play_review.h"
#include "store/track_details.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/scripted_network.h"
#include "track_events.h"

namespace crateway::testing {
namespace {

constexpr int64_t kDeckTrack = 7;
constexpr int64_t kOther = 8;
// The deck's track: 20 pieces of 5 s of audio each.
constexpr int32_t kPiece = 262144;
constexpr int kDeckPieces = 20;
constexpr int32_t kOtherLength = 300000;
constexpr int32_t kOtherPiece = 60000;

std::string location_path(int64_t track) {
  return fmt::format("/catalog/tracks/{}/download/", track);
}

std::string audio_url(int64_t track) {
  return fmt::format("https://cdn.scripted.test/audio/{}.mp3", track);
}

std::string location_answer(int64_t track) {
  return fmt::format(R"({{"location":"{}","length_ms":100000,"stream_quality":"hq"}})",
                     audio_url(track));
}

std::string audio(size_t offset, size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>(((offset + i) * 31) & 0xff);
  }
  return bytes;
}

// Bytes [first, last] of a track of `length`, in pieces; a 206 when ranged.
ScriptedAnswer pieces(int64_t first, int64_t last, int32_t length, int32_t piece, bool ranged) {
  std::vector<std::string> blocks;
  for (int64_t at = first; at <= last; at += piece) {
    blocks.push_back(audio(static_cast<size_t>(at),
                           static_cast<size_t>(std::min<int64_t>(piece, last - at + 1))));
  }
  ScriptedAnswer answer = ScriptedAnswer::stream(std::move(blocks));
  answer.headers = {{"ETag", "\"v1\""}};
  if (ranged) {
    answer.status = 206;
    answer.headers.emplace_back("Content-Range",
                                fmt::format("bytes {}-{}/{}", first, last, length));
  }
  answer.announced = static_cast<int32_t>(last - first + 1);
  return answer;
}

struct HeldCase {
  const char* name;
  bool locker;                // a locker addition, else a preload opened on another deck
  uint64_t held_ms;           // driven time the deck stays short before it gets its audio
  bool first_answer_cut_off;  // the held fetch breaks off after its first pieces once released
  // The deck reads where nothing has arrived and reports no position until it has audio: it
  // plays by its reads, which only a review of its reader tells the arbiter.
  bool deck_only_reads;
};

void PrintTo(const HeldCase& test, std::ostream* out) {
  *out << test.name;
}

class HeldLoad : public ::testing::TestWithParam<HeldCase> {
 protected:
  HeldLoad()
      : database_(log_.logger(), folder_.file("sqlite3.db"), folder_.file("backup.db"), 52428800),
        details_(folder_.file("tr"), log_.logger(), database_),
        store_(std::make_unique<AssetStore>(log_.logger(), network_, database_, folder_.file("tr"),
                                            details_.file_extension(), "scripted-device", 20, 16,
                                            20, details_)) {
    network_.set_authorization("Bearer store-token");
    for (const int64_t track : {kDeckTrack, kOther}) {
      network_.script("GET", location_path(track), ScriptedAnswer::ok(location_answer(track)));
    }
    const int32_t deck_length = kPiece * kDeckPieces;
    // The deck gets its audio a piece at a time, when the test says.
    network_.script("GET", audio_url(kDeckTrack),
                    pieces(0, deck_length - 1, deck_length, kPiece, false).held().trickled());
  }

  ~HeldLoad() override {
    store_.reset();
    network_.cancel_all();
    network_.settle();
  }

  // The index of the first request for target, waiting for it.
  size_t request_for(const std::string& target) {
    for (size_t index = 0;; ++index) {
      const std::optional<RecordedRequest> request = network_.wait_for_request(index);
      if (!request) {
        ADD_FAILURE() << "no request for " << target;
        return 0;
      }
      if (request->target == target) {
        return index;
      }
    }
  }

  size_t other_progress() const {
    size_t count = 0;
    for (const TrackEvent& event : events_.events()) {
      count += event.track_id == kOther && event.code == 1 ? 1 : 0;
    }
    return count;
  }

  // The deck goes on reporting from where it stands while driven time passes.
  void play_for(uint64_t ms) {
    for (uint64_t passed = 0; passed < ms; passed += 250) {
      store_->report_position(deck_->handle(), 0);
      clock_->advance(250);
      clock_->settle(0, std::chrono::milliseconds(200));
    }
    store_->report_position(deck_->handle(), 0);
  }

  // Gives the deck its next pieces of audio.
  void feed_deck(int count) {
    for (int piece = 0; piece < count; ++piece) {
      network_.release(deck_request_);
      // The release may let the other load go on, up to a pause before a resume.
      ASSERT_TRUE(network_.settle([this](std::thread::id id) { return clock_->is_sleeping(id); }));
    }
  }

  // Answers each resume of the other track's load with the range it asks for, driving the
  // clock through the pauses before them, until its load ends.
  std::optional<TrackEvent> serve_other_until_end() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t seen = 0;
    while (std::chrono::steady_clock::now() < give_up) {
      for (const TrackEvent& event : events_.events()) {
        if (event.track_id == kOther && event.code != 1) {
          return event;
        }
      }
      const std::vector<RecordedRequest> requests = network_.requests();
      for (const size_t index : network_.waiting()) {
        if (index < seen || requests[index].target != audio_url(kOther)) {
          continue;
        }
        seen = index + 1;
        long long first = 0;
        long long last = 0;
        for (const auto& [name, value] : requests[index].headers) {
          if (name == "Range") {
            std::sscanf(value.c_str(), "bytes=%lld-%lld", &first, &last);
          }
        }
        network_.answer(index, pieces(first, last, kOtherLength, kOtherPiece, true));
      }
      if (clock_->sleepers() > 0) {
        play_for(250);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }

  ManualClockScope clock_;
  harness::TempFolder folder_{"crateway-held-load"};
  LogCapture log_;
  LibraryDatabase database_;
  TrackDetails details_;
  TrackEvents events_;
  ScriptedNetwork network_;
  std::unique_ptr<AssetStore> store_;
  std::shared_ptr<AssetReader> deck_;
  size_t deck_request_ = 0;
};

TEST_P(HeldLoad, WaitsWhileTheDeckIsShortAndEndsWholeOnceTheDeckIsWellAhead) {
  const HeldCase& test = GetParam();
  // The other track's load starts before any deck plays: its first pieces arrive, and then it
  // waits for the test.
  ScriptedAnswer other = pieces(0, kOtherLength - 1, kOtherLength, kOtherPiece, false).held(2);
  if (test.first_answer_cut_off) {
    other.blocks.resize(2);
    other.breaks_off = kTransportSocketError;
  }
  network_.script("GET", audio_url(kOther), std::move(other));
  std::shared_ptr<AssetReader> preload;
  if (test.locker) {
    ASSERT_TRUE(store_->add_to_locker(kOther, events_.notification(kOther)));
  } else {
    preload = store_->open(kOther, events_.notification(kOther));
    ASSERT_NE(preload, nullptr);
  }
  const size_t other_request = request_for(audio_url(kOther));
  ASSERT_TRUE(network_.settle());
  const size_t before = other_progress();
  ASSERT_GT(before, 0u);

  deck_ = store_->open(kDeckTrack, events_.notification(kDeckTrack));
  ASSERT_NE(deck_, nullptr);
  // It plays, and waits for its first bytes.
  if (test.deck_only_reads) {
    uint8_t byte = 0;
    uint8_t end_flag = 0;
    EXPECT_EQ(deck_->read(&byte, 0, 1, &end_flag), -2);
    // Past the interval of the review that the other load's first pieces brought.
    clock_->advance(PlayReview::kIntervalMs);
    clock_->settle(0, std::chrono::milliseconds(200));
  } else {
    store_->report_position(deck_->handle(), 0);
  }
  deck_request_ = request_for(audio_url(kDeckTrack));
  network_.release(other_request);
  ASSERT_TRUE(network_.settle());
  // A deck known only by its reads is counted at the other load's next event.
  const size_t held_at = other_progress();
  EXPECT_LE(held_at, before + (test.deck_only_reads ? 1 : 0))
      << "bytes after the deck asked for its first ones";
  play_for(test.held_ms);
  EXPECT_EQ(other_progress(), held_at) << "bytes while the deck waits for its first ones";

  feed_deck(3);  // 15 s ahead: short
  play_for(1000);
  EXPECT_EQ(other_progress(), held_at) << "bytes while the deck is short";
  feed_deck(2);  // 25 s ahead: between the marks, still held
  play_for(1000);
  EXPECT_EQ(other_progress(), held_at) << "bytes before the deck is well ahead";
  EXPECT_TRUE(net::LinkArbiter::shared()->holding());

  feed_deck(2);  // 35 s ahead: released
  const std::optional<TrackEvent> end = serve_other_until_end();
  ASSERT_TRUE(end) << "the other track's load never ended";
  EXPECT_EQ(end->code, 0) << fmt::format("{}", fmt::join(log_.lines(), "\n"));
  EXPECT_EQ(end->available, kOtherLength);
  EXPECT_EQ(store_->is_in_locker(kOther), test.locker);
}

// Held past the 20 s stall window and cut off at its release: a load that had received nothing
// for that long would fail, one that was held resumes.
const HeldCase kHeld[] = {
    {"Preload", false, 0, false, false},
    {"LockerAddition", true, 0, false, false},
    {"PreloadHeldPastTheStallWindowThenCutOff", false, 60000, true, false},
    {"LockerAdditionHeldPastTheStallWindowThenCutOff", true, 60000, true, false},
    {"PreloadBesideADeckThatOnlyReads", false, 0, false, true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, HeldLoad, ::testing::ValuesIn(kHeld),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crateway::testing
