// Cache admission: a full cache evicts its least played track that is not open, refuses
// admission when every cached track is open, and keeps its victim whole when the database
// refuses the eviction.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace crateway::testing {
namespace {

class CachePolicy : public StoreFixture {};

TEST_F(CachePolicy, FullCacheEvictsTheLeastPlayedClosedTrackAndRefusesWhenAllAreOpen) {
  const int64_t played = kTrack;
  const int64_t unplayed = kTrack + 1;
  const int64_t newcomer = kTrack + 2;
  const int64_t refused = kTrack + 3;
  // The first number is the cache's room in tracks: played and unplayed fill it, so admitting
  // newcomer has to evict one of them.
  make_store({2, 16, 20});
  store_track(played);
  // The second pass over the same track is what counts as a play. A first load leaves the count at
  // 0, so played stands at 1 and unplayed, at 0, becomes the victim.
  store_track(played);
  store_track(unplayed);
  ASSERT_EQ(plays_of(played), 1);
  ASSERT_EQ(plays_of(unplayed), 0);

  const std::shared_ptr<AssetReader> newcomer_reader = open_complete(newcomer);
  ASSERT_NE(newcomer_reader, nullptr);
  EXPECT_TRUE(log_.contains("debug Cache full."));
  EXPECT_TRUE(log_.contains(fmt::format("debug Making room in cache by removing {}.", unplayed)));
  EXPECT_FALSE(store().is_cached(unplayed));
  EXPECT_FALSE(in_table("track_cache", unplayed));
  EXPECT_FALSE(file_exists(unplayed));
  EXPECT_EQ(size_of(unplayed), "NULL");
  EXPECT_TRUE(store().is_cached(played));
  EXPECT_TRUE(file_exists(played));
  EXPECT_TRUE(store().is_cached(newcomer));

  // With both cached tracks open there is nothing to evict.
  const std::shared_ptr<AssetReader> played_reader = open_complete(played);
  ASSERT_NE(played_reader, nullptr);
  // Forgets the requests made so far, so that the empty list below shows the refused track was
  // never asked for.
  service().clear_requests();
  const std::shared_ptr<AssetReader> refused_reader =
      store().open(refused, events_.notification(refused));
  EXPECT_NE(refused_reader, nullptr);
  const auto told = events_.wait_for_end(refused);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->code, 9);
  // A refusal reports -1 and no reader handle, unlike a failed load, which reports a total of 0
  // and the handle of its reader.
  EXPECT_EQ(told->total, -1);
  EXPECT_EQ(told->reader, ReaderHandle::none);
  // The three are played, newcomer and refused itself, which already counts as open while room is
  // sought.
  EXPECT_TRUE(log_.contains("error Failed to find track to remove (3 open)"));
  EXPECT_TRUE(log_.contains("error Failed to make room in cache."));
  EXPECT_FALSE(store().is_cached(refused));
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(store().is_cached(played));
  EXPECT_TRUE(store().is_cached(newcomer));
}

TEST_F(CachePolicy, EvictionTheDatabaseRefusesLeavesTheVictimWhole) {
  const int64_t cached = kTrack;
  const int64_t newcomer = kTrack + 1;
  make_store({1, 16, 20});
  store_track(cached);
  // Taken before the attempt, so the comparison at the end catches an eviction that cleared the
  // size and did not put it back.
  const std::string size = size_of(cached);
  // RAISE(ABORT) makes SQLite undo the DELETE and report an error, so the eviction fails inside
  // the database while the file is still there to be kept.
  exec(
      "CREATE TRIGGER keep_cache BEFORE DELETE ON track_cache "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END");

  const std::shared_ptr<AssetReader> reader =
      store().open(newcomer, events_.notification(newcomer));
  EXPECT_NE(reader, nullptr);
  const auto told = events_.wait_for_end(newcomer);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->code, 9);
  EXPECT_TRUE(log_.contains("error Failed to make room in cache."));
  EXPECT_FALSE(store().is_cached(newcomer));
  EXPECT_TRUE(store().is_cached(cached));
  EXPECT_TRUE(in_table("track_cache", cached));
  EXPECT_TRUE(file_exists(cached));
  EXPECT_EQ(size_of(cached), size);
  store().close(reader->handle());
}

}  // namespace
}  // namespace crateway::testing
