// The offline locker: moving a cached track in, refusing when full, handing a track back to a
// full cache, a removal the database refuses, and a locker download that decks open while it
// runs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace crateway::testing {
namespace {

using devservice::DevService;

// The tests here share one course: make_store sets the limits, a track is cached or downloaded,
// and then the locker call's result is compared with the events, the log, the database tables and
// the file. In make_store's braces the first value limits the cached tracks and the third the
// locker's. With {20, 16, 1} a second addition is refused, and with {1, 16, 5} one cached track
// fills the cache.
class Locker : public StoreFixture {};

TEST_F(Locker, CachedTrackMovesInCompleteAndAFullLockerChangesNothing) {
  const int64_t first = kTrack;
  const int64_t second = kTrack + 1;
  const int32_t size = static_cast<int32_t>(DevService::audio_length(first));
  make_store({20, 16, 1});
  store_track(first);
  store_track(second);
  // Caching both tracks needed the service. Forgetting those requests lets the later check for an
  // empty list prove that the move itself fetched nothing.
  service().clear_requests();

  // Waits that start from this index skip earlier events, so an end reported while the tracks were
  // being cached can't pass for the answer to the addition.
  const size_t seen = events_.size();
  EXPECT_TRUE(store().add_to_locker(first, events_.notification(first)));
  const auto told = events_.wait_for_end(first, seen);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->code, 0);
  EXPECT_EQ(told->total, size);
  EXPECT_EQ(told->available, size);
  EXPECT_TRUE(store().is_in_locker(first));
  EXPECT_TRUE(in_table("track_locker", first));
  EXPECT_FALSE(store().is_cached(first));
  EXPECT_FALSE(in_table("track_cache", first));
  EXPECT_TRUE(file_exists(first));
  EXPECT_EQ(size_of(first), std::to_string(size));
  EXPECT_TRUE(service().requests().empty());
  EXPECT_EQ(store().open_asset_count(), 0U);

  // The locker's only place is taken by the first track. The refusal still arrives as an event,
  // with code 12 and no reader, and the second track must stay in the cache.
  EXPECT_FALSE(store().add_to_locker(second, events_.notification(second)));
  const auto full = events_.wait_for_end(second, seen);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, 12);
  EXPECT_EQ(full->reader, ReaderHandle::none);
  EXPECT_TRUE(log_.contains(fmt::format(
      "warning Asset {} can't be added to locker because the locker is full.", second)));
  EXPECT_TRUE(store().is_cached(second));
  EXPECT_TRUE(in_table("track_cache", second));
  EXPECT_FALSE(in_table("track_locker", second));
  EXPECT_TRUE(in_table("track_locker", first));
  EXPECT_EQ(store().open_asset_count(), 0U);
}

TEST_F(Locker, RemovalWithAFullCacheClearsTheSizeAndTheNextStartDeletesTheFile) {
  const int64_t kept = kTrack;
  make_store({1, 16, 5});
  store_track(kept);
  // The move frees the cache's only place, which the next track then takes. This order leaves kept
  // in the locker with no room to go back to.
  ASSERT_TRUE(store().add_to_locker(kept, events_.notification(kept)));
  store_track(kTrack + 1);
  ASSERT_TRUE(store().is_cached(kTrack + 1));

  // This track is cached but not in the locker, so there is nothing to remove and the call returns
  // false.
  EXPECT_FALSE(store().remove_from_locker(kTrack + 1));
  EXPECT_TRUE(store().remove_from_locker(kept));
  EXPECT_TRUE(log_.contains(fmt::format("debug Removing asset {} from locker.", kept)));
  EXPECT_FALSE(store().is_in_locker(kept));
  EXPECT_FALSE(store().is_cached(kept));
  // Only the stored size is cleared at removal. The file outlives it until a store starts again,
  // which is why the file is checked both before and after the second make_store.
  EXPECT_EQ(size_of(kept), "NULL");
  EXPECT_TRUE(file_exists(kept));

  make_store({1, 16, 5});
  EXPECT_FALSE(file_exists(kept));
  EXPECT_TRUE(file_exists(kTrack + 1));
}

TEST_F(Locker, RemovalTheDatabaseRefusesKeepsTheTrackInTheLocker) {
  make_store({5, 16, 5});
  store_track(kTrack);
  ASSERT_TRUE(store().add_to_locker(kTrack, events_.notification(kTrack)));
  // Taken before the refused removal, so the later comparison shows that the size was neither
  // cleared nor changed.
  const std::string size = size_of(kTrack);
  // RAISE(ABORT) makes SQLite fail the DELETE and undo what that statement did, so the row stays
  // in track_locker.
  exec(
      "CREATE TRIGGER keep_locker BEFORE DELETE ON track_locker "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END");

  EXPECT_FALSE(store().remove_from_locker(kTrack));
  EXPECT_TRUE(log_.contains(fmt::format("error Failed to remove {} from locker.", kTrack)));
  EXPECT_TRUE(store().is_in_locker(kTrack));
  EXPECT_TRUE(in_table("track_locker", kTrack));
  EXPECT_FALSE(store().is_cached(kTrack));
  EXPECT_FALSE(in_table("track_cache", kTrack));
  EXPECT_EQ(size_of(kTrack), size);

  // Memory and table still agree, so a later removal goes through.
  exec("DROP TRIGGER keep_locker");
  EXPECT_TRUE(store().remove_from_locker(kTrack));
  EXPECT_FALSE(store().is_in_locker(kTrack));
  EXPECT_TRUE(store().is_cached(kTrack));
}

TEST_F(Locker, RemovalWithRoomInTheCacheMovesTheTrackThere) {
  make_store({5, 16, 5});
  store_track(kTrack);
  ASSERT_TRUE(store().add_to_locker(kTrack, events_.notification(kTrack)));
  EXPECT_TRUE(store().remove_from_locker(kTrack));
  EXPECT_TRUE(log_.contains(fmt::format("debug Moving asset {} to cache.", kTrack)));
  EXPECT_TRUE(store().is_cached(kTrack));
  EXPECT_TRUE(in_table("track_cache", kTrack));
  // The size survives here because the track stays stored. When the cache is full, the same call
  // leaves it NULL.
  EXPECT_NE(size_of(kTrack), "NULL");
}

TEST_F(Locker, DeckOpenedDuringALockerDownloadLearnsItsEndAndReadsToTheLastByte) {
  const int32_t size = static_cast<int32_t>(DevService::audio_length(kTrack));
  // The limited rate stretches the download, so that the deck can open while it is still running.
  // The progress event awaited below shows that data has begun to arrive.
  service().set_audio_rate(2'000'000);
  make_store();
  const ReaderNotification locker_notification = events_.notification(kTrack);
  ASSERT_TRUE(store().add_to_locker(kTrack, locker_notification));
  ASSERT_TRUE(events_.wait_for([](const TrackEvent& event) { return event.code == 1; }));

  const size_t seen = events_.size();
  const std::shared_ptr<AssetReader> deck = store().open(kTrack, events_.notification(kTrack));
  ASSERT_NE(deck, nullptr);
  // The locker's own notification concerns the same track, so waiting by track id could return its
  // end instead. Matching the deck's handle proves that the late reader is told too.
  const auto end = events_.wait_for(
      [deck](const TrackEvent& event) { return event.reader == deck->handle() && event.code != 1; },
      seen);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(end->available, size);
  EXPECT_TRUE(same_bytes(read_all(*deck, 0, size), DevService::audio_bytes(kTrack, 0, size)));
  EXPECT_TRUE(store().is_in_locker(kTrack));
  EXPECT_FALSE(store().is_cached(kTrack));
  EXPECT_TRUE(store().close(deck->handle()));
  EXPECT_EQ(store().open_asset_count(), 0U);
}

// A DJ who pressed "keep offline" keeps the track, whatever the decks do meanwhile.
class LockerDownloadWithDecks : public Locker,
                                public ::testing::WithParamInterface<bool /*locker first*/> {};

// The parameter sets which comes first, the addition or the deck. In both orders the other call
// follows only after a progress event, so it joins a running download.
TEST_P(LockerDownloadWithDecks, EjectingTheLastDeckLetsTheLockerDownloadFinish) {
  const int32_t size = static_cast<int32_t>(DevService::audio_length(kTrack));
  service().set_audio_rate(2'000'000);
  make_store();
  const auto first_progress = [](const TrackEvent& event) { return event.code == 1; };
  std::shared_ptr<AssetReader> deck;
  if (GetParam()) {
    ASSERT_TRUE(store().add_to_locker(kTrack, events_.notification(kTrack)));
    ASSERT_TRUE(events_.wait_for(first_progress));
    deck = store().open(kTrack, events_.notification(kTrack));
  } else {
    deck = store().open(kTrack, events_.notification(kTrack));
    ASSERT_TRUE(events_.wait_for(first_progress));
    ASSERT_TRUE(store().add_to_locker(kTrack, events_.notification(kTrack)));
  }
  ASSERT_NE(deck, nullptr);
  // Taken before the close, so the end awaited below is one reported after this point, while the
  // limited rate keeps the download going.
  const size_t seen = events_.size();
  EXPECT_TRUE(store().close(deck->handle()));

  const auto end = events_.wait_for_end(kTrack, seen);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(end->available, size);
  // This is the line logged when closing the last deck cancels a load. Its absence shows that the
  // locker's claim kept the download alive.
  EXPECT_FALSE(log_.contains(fmt::format("info Download cancelled of asset {}", kTrack)));
  EXPECT_TRUE(store().is_in_locker(kTrack));
  EXPECT_TRUE(in_table("track_locker", kTrack));
  EXPECT_EQ(size_of(kTrack), std::to_string(size));
  EXPECT_TRUE(file_exists(kTrack));
  // The end can be reported before the asset is closed, so the count is read only once the closing
  // has been logged.
  ASSERT_TRUE(log_.wait_for(fmt::format("debug Closing asset {}.", kTrack), 1));
  EXPECT_EQ(store().open_asset_count(), 0U);
}

// Each order gets a suite of its own with a single value, so a failing test's name tells the order
// instead of a bare index.
INSTANTIATE_TEST_SUITE_P(DeckOpenedDuringTheAddition, LockerDownloadWithDecks,
                         ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(AdditionDuringTheDecksStream, LockerDownloadWithDecks,
                         ::testing::Values(false));

}  // namespace
}  // namespace crateway::testing
