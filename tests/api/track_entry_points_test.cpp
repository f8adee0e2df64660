// The whole host path of a track through the C entry points: open, read while it arrives,
// share, report positions, close, the idle rule, the locker and its list, and the play events
// that reach the service. Timing rules run on the driven clock.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/slot_table.h"
#include "client/client.h"
#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "os/files.h"
#include "support/logged_in_test.h"
#include "support/manual_clock.h"
#include "support/process_threads.h"
#include "support/service_faults.h"

namespace crateway::testing {
namespace {

using harness::ResultEvent;
using harness::TrackEvent;

constexpr int32_t kSlot = 0;
constexpr int32_t kOtherSlot = 1;
constexpr int64_t kTrack = devservice::kFirstCatalogTrack;

// Most tests here rest on the reference count of a reader. An open yields two references, one for
// the host and one for the idle rule, and each crateway_closetrack drops one. After one close the
// idle rule may end the reader, and at zero it closes at once.
class TrackEntryPoints : public LoggedInTest {
 protected:
  TrackEntryPoints() : LoggedInTest(kSlot, TestClock::driven) {}

  // The second slot is closed even for tests that never used it, which is allowed. Time stands
  // still unless it is driven, so the last line gives threads of the closed clients time to
  // finish.
  void TearDown() override {
    LoggedInTest::TearDown();
    close_slot(kOtherSlot);
    clock().advance_in_steps(3000, 100);
  }

  // Opens a track and waits until it is completely stored.
  crateway_reader* open_stored(int64_t track, int n) {
    crateway_reader* reader = crateway_opentrack(kSlot, track, tag(n));
    // gtest's ASSERT macros need a function returning void, so a failure is recorded here and the
    // test goes on with the handle it got.
    EXPECT_NE(reader, nullptr);
    EXPECT_TRUE(wait_complete(n));
    return reader;
  }

  // The tag is what tells one open's events from another's, so opens within a test need different
  // numbers. Progress events of the same open are passed over.
  bool wait_complete(int n) {
    return recorder()
        .wait_track([=](const TrackEvent& e) {
          return e.user_data == tag(n) && e.code == CRATEWAY_LOAD_COMPLETE;
        })
        .has_value();
  }

  // Serves as a probe of the handle: more than 0 while the reader is open, -1 once it is gone.
  // Reading does not restart the idle time, so a test may probe without disturbing the rule.
  int32_t read_some(crateway_reader* reader) {
    uint8_t buffer[64];
    uint8_t end_flag = 0;
    return crateway_readtrack(kSlot, reader, buffer, 0, sizeof buffer, &end_flag);
  }

  // Runs the idle-close pass as the host would trigger it: by opening a track.
  void trigger_idle_pass() {
    // The pass runs inside this open. The two closes then drop both references, so the helper
    // leaves no reader of its own behind, and tag 999 keeps its events apart from the tests' own.
    crateway_reader* other = crateway_opentrack(kSlot, kTrack + 50, tag(999));
    crateway_closetrack(kSlot, other);
    crateway_closetrack(kSlot, other);
  }

  ClientState& state() { return *slot_client(kSlot)->state; }
};

TEST_F(TrackEntryPoints, OpenWhileLoggedOutIsRefusedBeforeItReturns) {
  log_out(kSlot);
  EXPECT_EQ(crateway_opentrack(kSlot, kTrack, tag(1)), nullptr);
  // Taken without waiting, so the refusal must have been reported during the call. The numbers are
  // -1 because no download was started.
  const auto tracks = recorder().tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].code, CRATEWAY_LOAD_LOGIN_REQUIRED);
  EXPECT_EQ(tracks[0].total, -1);
  EXPECT_EQ(tracks[0].available, -1);
  EXPECT_EQ(tracks[0].reader, nullptr);
}

TEST_F(TrackEntryPoints, LockerAdditionWithoutALoginIsRefusedLikeAnOpenBeforeItReturns) {
  log_out(kSlot);
  recorder().clear();
  EXPECT_EQ(crateway_offline(kSlot, kTrack, CRATEWAY_OFFLINE_REMOVE, tag(1)), CRATEWAY_OK);
  EXPECT_TRUE(recorder().tracks().empty()) << "a removal reports nothing";

  // The call returns CRATEWAY_OK although the addition is refused. The host learns of the refusal
  // through the track callback only.
  EXPECT_EQ(crateway_offline(kSlot, kTrack, CRATEWAY_OFFLINE_ADD, tag(2)), CRATEWAY_OK);
  // A login in progress: the service holds the code grant's answer back.
  service().set_fault("/v4/auth/o/token/", make_fault(0, -1, 600, 1));
  // Returns while the code grant is still unanswered, so the next addition meets a login that is
  // neither absent nor complete.
  ASSERT_EQ(crateway_login(kSlot, "some-code"), CRATEWAY_OK);
  EXPECT_EQ(crateway_offline(kSlot, kTrack, CRATEWAY_OFFLINE_ADD, tag(3)), CRATEWAY_OK);

  const auto tracks = recorder().tracks();
  ASSERT_EQ(tracks.size(), 2u);
  const std::pair<void*, int32_t> expected[] = {{tag(2), CRATEWAY_LOAD_LOGIN_REQUIRED},
                                                {tag(3), CRATEWAY_LOAD_LOGIN_PENDING}};
  for (size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(tracks[i].user_data, expected[i].first);
    EXPECT_EQ(tracks[i].track_id, kTrack);
    EXPECT_EQ(tracks[i].code, expected[i].second);
    EXPECT_EQ(tracks[i].total, -1);
    EXPECT_EQ(tracks[i].available, -1);
    EXPECT_EQ(tracks[i].reader, nullptr);
  }
}

TEST_F(TrackEntryPoints, ReadTheWholeTrackAsTheServiceSentIt) {
  crateway_reader* reader = open_stored(kTrack, 1);
  const int64_t length = devservice::DevService::audio_length(kTrack);
  std::string bytes;
  uint8_t buffer[65536];
  uint8_t end_flag = 0;
  // The position moves by what was really returned, so short reads are fine too. With full reads,
  // a track of 150000 bytes would come as 65536, 65536 and 18928 bytes, and the fourth call at
  // position 150000 would give -2.
  for (int32_t position = 0;;) {
    const int32_t got =
        crateway_readtrack(kSlot, reader, buffer, position, sizeof buffer, &end_flag);
    if (got <= 0) {
      EXPECT_EQ(got, -2);
      break;
    }
    bytes.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
    position += got;
  }
  EXPECT_EQ(end_flag, 1);
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), length);
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole audio data.
  EXPECT_TRUE(bytes == devservice::DevService::audio_bytes(kTrack, 0, length));
}

TEST_F(TrackEntryPoints, BadReadArgumentsAndStaleHandlesAreRefused) {
  crateway_reader* reader = open_stored(kTrack, 1);
  uint8_t buffer[16];
  uint8_t end_flag = 0;
  // The reader is open and stored, so each refusal can only come from the one argument that is
  // wrong.
  EXPECT_EQ(crateway_readtrack(kSlot, reader, nullptr, 0, 16, &end_flag), CRATEWAY_BAD_ARGUMENT);
  EXPECT_EQ(crateway_readtrack(kSlot, reader, buffer, -1, 16, &end_flag), CRATEWAY_BAD_ARGUMENT);
  EXPECT_EQ(crateway_readtrack(kSlot, reader, buffer, 0, -16, &end_flag), CRATEWAY_BAD_ARGUMENT);
  EXPECT_EQ(crateway_readtrack(kSlot, reader, buffer, 0, 16, nullptr), CRATEWAY_BAD_ARGUMENT);
  // A length of zero is valid and reads nothing, whereas a negative one is refused.
  EXPECT_EQ(crateway_readtrack(kSlot, reader, buffer, 0, 0, &end_flag), 0);
  int not_a_reader = 0;
  EXPECT_EQ(crateway_readtrack(kSlot, reinterpret_cast<crateway_reader*>(&not_a_reader), buffer, 0,
                               16, &end_flag),
            -1);
  // Two closes use up both references, which turns a handle that was good until now into a stale
  // one.
  crateway_closetrack(kSlot, reader);
  crateway_closetrack(kSlot, reader);
  EXPECT_EQ(crateway_readtrack(kSlot, reader, buffer, 0, 16, &end_flag), -1);
  EXPECT_EQ(crateway_track_addref(kSlot, reader), CRATEWAY_NOT_FOUND);
}

TEST_F(TrackEntryPoints, ReleasedReaderStaysOpenUntilTheIdleRuleClosesIt) {
  crateway_reader* reader = open_stored(kTrack, 1);
  crateway_closetrack(kSlot, reader);
  // The limit is exclusive: at exactly 10000 ms the reader stays, at 10001 ms it goes. Neither the
  // first pass nor the read in between restarts the time, or one more millisecond would not be
  // enough.
  clock().advance(10000);
  trigger_idle_pass();
  EXPECT_GT(read_some(reader), 0) << "ten seconds are not more than ten seconds";
  clock().advance(1);
  trigger_idle_pass();
  EXPECT_EQ(read_some(reader), -1);
}

TEST_F(TrackEntryPoints, ReaderClosedTwiceClosesAtOnce) {
  crateway_reader* reader = open_stored(kTrack, 1);
  crateway_closetrack(kSlot, reader);
  // The second close takes the idle rule's own reference, so the count reaches zero without the
  // clock moving.
  crateway_closetrack(kSlot, reader);
  EXPECT_EQ(read_some(reader), -1);
}

TEST_F(TrackEntryPoints, SharedReaderClosedTwiceWaitsForTheIdleRule) {
  crateway_reader* reader = open_stored(kTrack, 1);
  // The count goes 2, then 3 with this reference, then back to 1 after both closes. The one left
  // is the idle rule's, which is why the reader can still be read until the pass.
  EXPECT_EQ(crateway_track_addref(kSlot, reader), CRATEWAY_OK);
  crateway_closetrack(kSlot, reader);
  crateway_closetrack(kSlot, reader);
  EXPECT_GT(read_some(reader), 0);
  clock().advance(10001);
  trigger_idle_pass();
  EXPECT_EQ(read_some(reader), -1);
}

TEST_F(TrackEntryPoints, ReaderNeverClosedIsNeverClosedByTheIdleRule) {
  crateway_reader* reader = open_stored(kTrack, 1);
  // Even a minute is no reason to close, because the idle rule acts only on readers the host has
  // released.
  clock().advance(60000);
  trigger_idle_pass();
  EXPECT_GT(read_some(reader), 0);
}

TEST_F(TrackEntryPoints, PositionReportsKeepAReleasedReaderOpen) {
  crateway_reader* reader = open_stored(kTrack, 1);
  crateway_closetrack(kSlot, reader);
  clock().advance(9000);
  const uint32_t queued = state().play.positions.counter.load();
  // A negative position still counts as a sign of use. The pass below runs 18000 ms after the
  // release but only 9000 ms after this report, so the reader stays open.
  EXPECT_EQ(crateway_reportPosition(kSlot, kTrack, -5), CRATEWAY_OK);
  EXPECT_EQ(state().play.positions.counter.load(), queued) << "a negative position queues nothing";
  clock().advance(9000);
  trigger_idle_pass();
  EXPECT_GT(read_some(reader), 0);
  // No reader of this track is open, and that gives CRATEWAY_NO_CLIENT even though the slot has a
  // client.
  EXPECT_EQ(crateway_reportPosition(kSlot, kTrack + 77, 0), CRATEWAY_NO_CLIENT);
}

TEST_F(TrackEntryPoints, ClosingASlotForgetsItsReaders) {
  // Closed only once, so the idle rule's reference is still held when the slot goes down.
  crateway_reader* first = open_stored(kTrack + 4, 1);
  crateway_closetrack(kSlot, first);
  close_slot(kSlot);
  ASSERT_TRUE(live().log_in(kOtherSlot, data_.file("other"), next_user()));
  // One lookup goes by track id and the next by handle. Neither may find what the closed slot
  // left.
  EXPECT_EQ(crateway_reportPosition(kOtherSlot, kTrack + 4, 0), CRATEWAY_NO_CLIENT);
  EXPECT_EQ(crateway_track_addref(kOtherSlot, first), CRATEWAY_NOT_FOUND);
  crateway_reader* second = crateway_opentrack(kOtherSlot, kTrack + 1, tag(2));
  ASSERT_TRUE(wait_complete(2));
  crateway_closetrack(kOtherSlot, second);
  clock().advance(10001);
  crateway_reader* third = crateway_opentrack(kOtherSlot, kTrack + 2, tag(3));
  uint8_t buffer[8];
  uint8_t end_flag = 0;
  // The idle pass at that open closed `second` (its memory may already hold `third`).
  if (third != second) {
    EXPECT_EQ(crateway_readtrack(kOtherSlot, second, buffer, 0, 8, &end_flag), -1);
  }
  crateway_closetrack(kOtherSlot, third);
}

TEST_F(TrackEntryPoints, ALogoutForgetsTheHandlesOfItsReaders) {
  crateway_reader* reader = open_stored(kTrack, 1);
  crateway_closetrack(kSlot, reader);  // the idle rule's reference is left
  log_out(kSlot);
  // With the idle rule's reference still in place this call would have succeeded before the
  // logout, so the logout itself must have removed the handle. The login below with the same user
  // and folder does not bring it back.
  EXPECT_EQ(crateway_track_addref(kSlot, reader), CRATEWAY_NOT_FOUND);
  ASSERT_TRUE(live().log_in(kSlot, data_.path(), user_));
  EXPECT_EQ(crateway_track_addref(kSlot, reader), CRATEWAY_NOT_FOUND);
  EXPECT_EQ(read_some(reader), -1);
}

// Readers released before a logout once left entries behind, and readers of the next login
// could be made at their addresses: the idle rule then closed a deck's live reader, and the
// deck's handle read whatever track came next.
TEST_F(TrackEntryPoints, AHandleHeldAcrossALogoutAndLoginNeverReadsAnotherTrack) {
  const int64_t played = kTrack + 9;
  const int64_t next = kTrack + 10;
  std::vector<crateway_reader*> given;
  // Eight readers are each left with the idle rule's reference when the logout comes. Their tags
  // 10 to 17 stay clear of the decks' tags 1 and 2.
  for (int n = 0; n < 8; ++n) {
    given.push_back(open_stored(kTrack + 20 + n, 10 + n));
    crateway_closetrack(kSlot, given.back());
  }
  log_out(kSlot);
  ASSERT_TRUE(live().log_in(kSlot, data_.path(), user_));
  crateway_reader* deck_a = open_stored(played, 1);
  clock().advance(10001);
  // This open runs an idle pass when the earlier releases are more than ten seconds old. An entry
  // left over at deck A's address would make that pass close deck A, which the host never
  // released.
  crateway_reader* deck_b = open_stored(next, 2);
  for (crateway_reader* earlier : given) {
    EXPECT_NE(deck_a, earlier);
    EXPECT_NE(deck_b, earlier);
  }
  EXPECT_NE(deck_a, deck_b);
  std::string bytes(4096, '\0');
  uint8_t end_flag = 0;
  ASSERT_EQ(crateway_readtrack(kSlot, deck_a, reinterpret_cast<uint8_t*>(bytes.data()), 0,
                               static_cast<int32_t>(bytes.size()), &end_flag),
            static_cast<int32_t>(bytes.size()));
  // The content decides: a handle that had come to stand for another track could still return 4096
  // bytes, but not these.
  EXPECT_TRUE(bytes == devservice::DevService::audio_bytes(played, 0, 4096));
}

TEST_F(TrackEntryPoints, AnotherSlotsHandleIsNotFoundAndLeavesItsEntryAlone) {
  ASSERT_TRUE(live().log_in(kOtherSlot, data_.file("other"), next_user()));
  crateway_reader* other = crateway_opentrack(kOtherSlot, kTrack + 11, tag(2));
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(wait_complete(2));
  crateway_closetrack(kOtherSlot, other);  // one reference left, for the idle rule

  EXPECT_EQ(crateway_track_addref(kSlot, other), CRATEWAY_NOT_FOUND);
  // Had these closes counted, the first would have taken the last reference and slot 1's read
  // below would fail.
  crateway_closetrack(kSlot, other);
  crateway_closetrack(kSlot, other);
  EXPECT_EQ(read_some(other), -1) << "slot 0 cannot read slot 1's reader";
  uint8_t buffer[64];
  uint8_t end_flag = 0;
  EXPECT_GT(crateway_readtrack(kOtherSlot, other, buffer, 0, sizeof buffer, &end_flag), 0);
  // Shows that exactly one reference was left: this makes two, and two closes then end the reader.
  EXPECT_EQ(crateway_track_addref(kOtherSlot, other), CRATEWAY_OK);
  crateway_closetrack(kOtherSlot, other);
  crateway_closetrack(kOtherSlot, other);
  EXPECT_EQ(crateway_readtrack(kOtherSlot, other, buffer, 0, sizeof buffer, &end_flag), -1);
}

TEST_F(TrackEntryPoints, TheWorkerClosesAReleasedReaderAndItsPlayEventIsSent) {
  const int64_t track = kTrack + 12;
  crateway_reader* reader = open_stored(track, 1);
  // Twenty-one reports, from 0 to 2000, each followed by 100 ms of driven time, so position and
  // clock advance together as in real play.
  for (int32_t position = 0; position <= 2000; position += 100) {
    ASSERT_EQ(crateway_reportPosition(kSlot, track, position), CRATEWAY_OK);
    clock().advance_in_steps(100, 100);
  }
  crateway_closetrack(kSlot, reader);
  // The host makes no call from here on: the DJ played the last track and idles.
  ASSERT_TRUE(clock().advance_in_steps(11000, 100));
  // The upload runs on a real thread, so each turn drives the clock and also sleeps for a moment.
  // The loop ends at the first event or after 200 turns, which is 20 seconds of driven time.
  for (int turn = 0; turn < 200 && service().play_events().empty(); ++turn) {
    clock().advance_in_steps(100, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto events = service().play_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("\"item_id\": " + std::to_string(track)), std::string::npos);
  EXPECT_EQ(read_some(reader), -1);
}

TEST_F(TrackEntryPoints, PositionReportsMatchOnlyTheReportingSlotsReaders) {
  crateway_reader* reader = open_stored(kTrack + 5, 1);
  ASSERT_TRUE(live().log_in(kOtherSlot, data_.file("other"), next_user()));
  // Slot 1 is logged in but has no reader of this track. The open reader in slot 0 must not be
  // matched for it.
  EXPECT_EQ(crateway_reportPosition(kOtherSlot, kTrack + 5, 100), CRATEWAY_NO_CLIENT);
  EXPECT_EQ(crateway_reportPosition(kSlot, kTrack + 5, 100), CRATEWAY_OK);
  crateway_closetrack(kSlot, reader);
  crateway_closetrack(kSlot, reader);
}

TEST_F(TrackEntryPoints, SameTrackOnTwoDecksGivesTwoReadersAndOnlyThePlayedOneReports) {
  const int64_t track = kTrack + 200;
  crateway_reader* deck_a = open_stored(track, 1);
  crateway_reader* deck_b = crateway_opentrack(kSlot, track, tag(2));
  ASSERT_NE(deck_b, nullptr);
  EXPECT_NE(deck_a, deck_b);
  // Positions go to the first open entry of the track: deck A plays two seconds.
  for (int32_t position = 0; position <= 2000; position += 100) {
    ASSERT_EQ(crateway_reportPosition(kSlot, track, position), CRATEWAY_OK);
    clock().advance_in_steps(100, 100);
  }
  // Deck B received no position, so closing it must add no event. Closing each deck twice ends it
  // at once, without waiting for the idle rule.
  crateway_closetrack(kSlot, deck_b);
  crateway_closetrack(kSlot, deck_b);
  crateway_closetrack(kSlot, deck_a);
  crateway_closetrack(kSlot, deck_a);
  // The events thread posts the one event; drive it until the service has it.
  for (int turn = 0; turn < 200 && service().play_events().empty(); ++turn) {
    clock().advance_in_steps(100, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto events = service().play_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("\"item_id\": " + std::to_string(track)), std::string::npos);
  // The reported positions run from 0 to 2000 ms, which gives the two seconds.
  EXPECT_NE(events[0].find("\"play_time_seconds\": 2"), std::string::npos) << events[0];
}

TEST_F(TrackEntryPoints, OfflineListOfTheLocker) {
  crateway_get_playlist(kSlot, CRATEWAY_PLAYLIST_OFFLINE, 0, tag(1));
  auto empty = recorder().wait_result([](const ResultEvent& e) { return e.user_data == tag(1); });
  ASSERT_TRUE(empty);
  // An empty locker is a success with an empty array, not a missing body, and counts as page 1 of
  // 1.
  EXPECT_EQ(empty->code, CRATEWAY_RESULT_OK);
  EXPECT_EQ(empty->body, std::string("[]"));
  EXPECT_EQ(empty->count, 0);
  EXPECT_EQ(empty->per_page, 0);
  EXPECT_EQ(empty->page, 1);
  EXPECT_EQ(empty->pages, 1);

  ASSERT_EQ(crateway_offline(kSlot, kTrack, CRATEWAY_OFFLINE_ADD, tag(2)), CRATEWAY_OK);
  // The list is asked for only once the track is stored, so it has an entry to show.
  ASSERT_TRUE(wait_complete(2));
  crateway_get_playlist(kSlot, CRATEWAY_PLAYLIST_OFFLINE, 0, tag(3));
  auto one = recorder().wait_result([](const ResultEvent& e) { return e.user_data == tag(3); });
  ASSERT_TRUE(one && one->body);
  EXPECT_EQ(one->count, 1);
  EXPECT_EQ(one->body->rfind("[{\"track\":{", 0), 0u) << *one->body;
  EXPECT_EQ(one->body->find("location"), std::string::npos);
  // 5 is neither the add nor the remove action. The track is in the locker, so the answer concerns
  // the action and not the track.
  EXPECT_EQ(crateway_offline(kSlot, kTrack, 5, tag(4)), CRATEWAY_NOT_FOUND);

  log_out(kSlot);
  crateway_get_playlist(kSlot, CRATEWAY_PLAYLIST_OFFLINE, 0, tag(5));
  auto stopped = recorder().wait_result([](const ResultEvent& e) { return e.user_data == tag(5); });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->code, CRATEWAY_RESULT_LOGIN_REQUIRED);
  // A refused list has no body at all, which is how it differs from the empty locker above.
  EXPECT_FALSE(stopped->body);
  EXPECT_EQ(crateway_offline(kSlot, kTrack, CRATEWAY_OFFLINE_ADD, tag(6)), CRATEWAY_OK);
}

TEST_F(TrackEntryPoints, LogoutStopsTheLibraryAndAnotherUserGetsTheirOwn) {
  const int threads_logged_in = thread_count();
  log_out(kSlot);
  ASSERT_TRUE(recorder().wait_status_code(kSlot, CRATEWAY_STATUS_LOGGED_OUT));
  EXPECT_TRUE(wait_for_thread_count(threads_logged_in - 1)) << "the events thread";
  const int64_t other_user = next_user();
  close_slot(kSlot);
  ASSERT_TRUE(live().log_in(kSlot, data_.path(), other_user));
  EXPECT_TRUE(os::is_regular_file(data_.path() + "/" + std::to_string(other_user) + "/sqlite3.db"));
  EXPECT_NE(open_stored(kTrack, 1), nullptr);
}

TEST_F(TrackEntryPoints, CloseWithDownloadsRunningReturnsPromptly) {
  // A limited rate keeps both downloads unfinished until the slot is closed. Neither reader is
  // released first, so the close meets them open.
  service().set_audio_rate(200000);
  crateway_opentrack(kSlot, devservice::kBenchTrack5MB, tag(1));
  crateway_opentrack(kSlot, kTrack + 3, tag(2));
  // Waits until audio is really arriving. Otherwise the close might come before any transfer had
  // begun.
  ASSERT_TRUE(recorder().wait_track([](const TrackEvent& e) {
    return e.code == CRATEWAY_LOAD_PROGRESS && e.user_data == tag(1);
  }));
  // Measured in real time, because a close that blocks would not show on the driven clock.
  const auto start = std::chrono::steady_clock::now();
  close_slot(kSlot);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  service().set_audio_rate(0);
}

}  // namespace
}  // namespace crateway::testing
