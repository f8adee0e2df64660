// Opening and closing readers through the store: the reader limit, several readers of one track,
// closing twice, and the cancellation of a download whose last host reader closes.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace crateway::testing {
namespace {

using devservice::DevService;

// Adds nothing to StoreFixture, which supplies the store, the service, the recorded events and the
// log; it only gives these tests their own suite name.
class AssetStoreReaders : public StoreFixture {};

TEST_F(AssetStoreReaders, SecondOpenGivesSecondReaderAndCountsAPlayUntilTheLimit) {
  make_store({20, 2, 20});
  const int32_t size = static_cast<int32_t>(DevService::audio_length(kTrack));
  const std::shared_ptr<AssetReader> first = open_complete(kTrack);
  ASSERT_NE(first, nullptr);
  // The first open came before the track had a row, so it counted nothing.
  EXPECT_EQ(plays_of(kTrack), 0);

  // Taken before the second open so that the wait below skips the first reader's end event, which
  // is for the same track and would otherwise match.
  const size_t seen = events_.size();
  const std::shared_ptr<AssetReader> second = store().open(kTrack, events_.notification(kTrack));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->handle(), first->handle());
  EXPECT_EQ(plays_of(kTrack), 1);
  const auto told = events_.wait_for_end(kTrack, seen);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->reader, second->handle());
  EXPECT_EQ(told->code, 0);
  // The track is already complete, so the second reader is told the full size at once with the end
  // code.
  EXPECT_EQ(told->available, size);
  // Two readers are open but they share one asset, and the count is of assets.
  EXPECT_EQ(store().open_asset_count(), 1U);

  // The limit counts the host readers of every track.
  const int64_t other = kTrack + 1;
  // Two host readers are open by now, so a third is refused although this track has none. The
  // refusal is still notified, with -1 for both sizes and no reader handle.
  EXPECT_EQ(store().open(other, events_.notification(other)), nullptr);
  const auto refused = events_.wait_for_end(other);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 6);
  EXPECT_EQ(refused->total, -1);
  EXPECT_EQ(refused->available, -1);
  EXPECT_EQ(refused->reader, ReaderHandle::none);
  EXPECT_TRUE(log_.contains("warning Too many assets open"));
  // Sharing an asset that is already open does not get round the limit.
  EXPECT_EQ(store().open(kTrack, events_.notification(kTrack)), nullptr);

  EXPECT_EQ(store().host_reader(first->handle()), first);
  EXPECT_TRUE(store().close(first->handle()));
  EXPECT_EQ(store().host_reader(first->handle()), nullptr);
  // Closing a handle that is no longer open still returns true; the warning in the log is the only
  // sign of it.
  EXPECT_TRUE(store().close(first->handle()));
  EXPECT_TRUE(log_.contains(fmt::format("warning Attempted to close unopened reader {}.",
                                        static_cast<uint64_t>(first->handle()))));
  EXPECT_TRUE(store().close(second->handle()));
  EXPECT_EQ(store().open_asset_count(), 0U);
  // Closing the last reader of a complete track keeps its file and its cache entry, unlike a
  // download cut short.
  EXPECT_TRUE(file_exists(kTrack));
  EXPECT_TRUE(store().is_cached(kTrack));
}

TEST_F(AssetStoreReaders, ClosingTheLastHostReaderCancelsTheDownloadAndDropsTheTrack) {
  // Slow enough that the download is still running when the readers are closed; a finished track
  // would be kept and nothing cancelled.
  service().set_audio_rate(200'000);
  make_store();
  const std::shared_ptr<AssetReader> first = store().open(kTrack, events_.notification(kTrack));
  const std::shared_ptr<AssetReader> second = store().open(kTrack, events_.notification(kTrack));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Waits for a progress event, so the closes below meet a download that has really begun.
  ASSERT_TRUE(events_.wait_for([](const TrackEvent& event) { return event.code == 1; }));

  // Another deck still holds the track: its download goes on.
  EXPECT_TRUE(store().close(first->handle()));
  // Counted after the close has returned, so the progress event awaited next must have come later
  // and shows that the download outlived the first reader.
  const size_t seen = events_.size();
  ASSERT_TRUE(events_.wait_for(
      [&second](const TrackEvent& event) {
        return event.reader == second->handle() && event.code == 1;
      },
      seen));
  EXPECT_FALSE(log_.contains(fmt::format("info Download cancelled of asset {}", kTrack)));

  // Nothing waits between this close and the checks below: the cancellation, the removal of the
  // table rows and the deletion of the file must all be done by the time close returns.
  EXPECT_TRUE(store().close(second->handle()));
  EXPECT_TRUE(log_.contains(fmt::format("info Download cancelled of asset {}", kTrack)));
  EXPECT_FALSE(store().is_cached(kTrack));
  EXPECT_FALSE(store().is_in_locker(kTrack));
  EXPECT_FALSE(in_table("track_cache", kTrack));
  EXPECT_FALSE(in_table("track_locker", kTrack));
  EXPECT_FALSE(file_exists(kTrack));
  EXPECT_EQ(store().open_asset_count(), 0U);
  EXPECT_TRUE(log_.contains(fmt::format("debug Closing asset {}.", kTrack)));
}

}  // namespace
}  // namespace crateway::testing
