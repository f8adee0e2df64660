// The start-up sync: files, id tables and track rows brought back into agreement, and locker
// downloads that did not finish restarted without any host request.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "os/files.h"
#include "store_fixture.h"
#include "support/file_bytes.h"
#include "support/service_faults.h"

namespace crateway::testing {
namespace {

using devservice::DevService;

// The rows and files are planted before make_store(), and the sync runs while the store is being
// built. What a test plants afterwards would not be seen by it.
class StartUpSync : public StoreFixture {
 protected:
  // size goes into the statement unquoted, so "5" is stored as a value and "NULL" becomes an SQL
  // null, which size_of() reads back as the text "NULL".
  void add_row(int64_t id, const std::string& size) {
    exec(fmt::format("INSERT INTO tracks (id, num_plays, size) VALUES ({}, 0, {})", id, size));
  }
  // The folder is made first because the file stream in write_bytes() does not create missing
  // folders.
  void put_file(const std::string& name, size_t length) {
    os::make_directory(data_.file("tr"));
    write_bytes(data_.file("tr/" + name), std::string(length, 'a'));
  }
  bool has_file(const std::string& name) const {
    return os::is_regular_file(data_.file("tr/" + name));
  }
  // Location requests the service received for a track, with the device header they carried.
  std::vector<std::string> location_requests(int64_t id) {
    // One entry per matching request, in the order of requests(). A request without the header
    // adds an empty string, so comparing the list checks both how many requests came and which
    // device each named.
    std::vector<std::string> devices;
    for (const auto& request : service().requests()) {
      if (request.path == fmt::format("/v4/catalog/tracks/{}/download/", id) &&
          request.query == "meta=true") {
        std::string device;
        for (const auto& [name, value] : request.headers) {
          if (name == "X-FLOW-DEVICE-ID") {
            device = value;
          }
        }
        devices.push_back(device);
      }
    }
    return devices;
  }
};

TEST_F(StartUpSync, ReconcilesFilesTablesAndRows) {
  // Three files without rows: the stem abc is no number, so the file is logged and deleted; 0.trk
  // is deleted as well although its stem is a number; notes.txt has another extension and stays.
  put_file("abc.trk", 10);
  put_file("notes.txt", 10);
  put_file("0.trk", 10);
  // The row claims a size, but no table holds the track, so the file goes and the size returns to
  // null while the row itself remains.
  add_row(77, "5");  // a file that neither table holds
  put_file("77.trk", 1024);
  add_row(10, "NULL");  // cached but never finished
  put_file("10.trk", 2048);
  exec("INSERT INTO track_cache VALUES (10)");
  put_file("11.trk", 1024);  // cached without a track row
  exec("INSERT INTO track_cache VALUES (11)");
  put_file("12.trk", 1024);  // in the locker without a track row
  exec("INSERT INTO track_locker VALUES (12)");
  // Without its file the stored size is worthless: both the cache entry and the size have to go,
  // or the track would still count as stored.
  add_row(13, "2048");  // cached, its file gone
  exec("INSERT INTO track_cache VALUES (13)");
  // The file is 48 bytes longer than the stored 2000. That is less than the 1024 surplus a
  // complete file may have, so this track alone survives the sync.
  add_row(14, "2000");  // cached and whole
  put_file("14.trk", 2048);
  exec("INSERT INTO track_cache VALUES (14)");

  // The checks follow without any wait, so the sync of these tracks has to be finished when the
  // constructor returns.
  make_store();
  EXPECT_TRUE(log_.contains("error Failed to parse asset id from filename stem abc."));
  EXPECT_FALSE(has_file("abc.trk"));
  EXPECT_TRUE(has_file("notes.txt"));
  EXPECT_FALSE(has_file("0.trk"));
  EXPECT_FALSE(has_file("77.trk"));
  EXPECT_EQ(size_of(77), "NULL");
  EXPECT_FALSE(has_file("10.trk"));
  EXPECT_FALSE(store().is_cached(10));
  EXPECT_FALSE(in_table("track_cache", 10));
  EXPECT_FALSE(has_file("11.trk"));
  EXPECT_FALSE(in_table("track_cache", 11));
  EXPECT_FALSE(has_file("12.trk"));
  EXPECT_FALSE(store().is_in_locker(12));
  EXPECT_FALSE(in_table("track_locker", 12));
  EXPECT_FALSE(store().is_cached(13));
  EXPECT_FALSE(in_table("track_cache", 13));
  EXPECT_EQ(size_of(13), "NULL");
  EXPECT_TRUE(store().is_cached(14));
  EXPECT_TRUE(has_file("14.trk"));
  EXPECT_EQ(store().open_asset_count(), 0U);

  // The load ends with code 0 and 2000 available bytes, the stored size and not the file's 2048.
  // The empty request list proves that the file alone supplied them.
  const std::shared_ptr<AssetReader> reader = store().open(14, events_.notification(14));
  ASSERT_NE(reader, nullptr);
  const auto told = events_.wait_for_end(14);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->code, 0);
  EXPECT_EQ(told->available, 2000);
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(StartUpSync, InterruptedLockerDownloadIsDownloadedAgainWithoutAHostRequest) {
  const int32_t size = static_cast<int32_t>(DevService::audio_length(kTrack));
  // The rate is held down so that the download is still running when the store is dropped below.
  service().set_audio_rate(300'000);
  make_store();
  ASSERT_TRUE(store().add_to_locker(kTrack, events_.notification(kTrack)));
  // Code 1 is progress. Waiting for it makes sure that the download has begun before it is cut
  // off.
  ASSERT_TRUE(events_.wait_for([](const TrackEvent& event) { return event.code == 1; }));
  drop_store();  // as a logout in the middle of the download would
  // A null size together with a locker row is the state an unfinished download leaves behind, and
  // the one the next store has to pick up.
  ASSERT_EQ(size_of(kTrack), "NULL");
  ASSERT_TRUE(in_table("track_locker", kTrack));

  service().set_audio_rate(0);
  // Forgets the first store's requests, so that the list checked at the end holds only what the
  // second store sent.
  service().clear_requests();
  // The first store may have logged the same line, so its count is taken before the new store
  // exists. With no notification attached to the restarted download, one more closing line is the
  // sign that it ended.
  const size_t closed = log_.count(fmt::format("debug Closing asset {}.", kTrack));
  make_store();
  ASSERT_TRUE(log_.wait_for(fmt::format("debug Closing asset {}.", kTrack), closed + 1));
  EXPECT_EQ(size_of(kTrack), std::to_string(size));
  // Only the first size bytes are compared, since the file may be longer than the track by some
  // fill.
  EXPECT_TRUE(same_bytes(read_bytes(track_path(kTrack)).substr(0, static_cast<size_t>(size)),
                         DevService::audio_bytes(kTrack, 0, size)));
  EXPECT_EQ(location_requests(kTrack), std::vector<std::string>{kDeviceId});
  EXPECT_TRUE(store().is_in_locker(kTrack));
  EXPECT_EQ(store().open_asset_count(), 0U);
}

TEST_F(StartUpSync, LockerTrackWhoseFileIsGoneIsFetchedAgainForDecksThatOpenMeanwhile) {
  const int32_t size = static_cast<int32_t>(DevService::audio_length(kTrack));
  make_store();
  ASSERT_TRUE(store().add_to_locker(kTrack, events_.notification(kTrack)));
  ASSERT_TRUE(events_.wait_for_end(kTrack));
  drop_store();
  // The first download ended normally, so size and locker row are in place and only the file is
  // missing.
  ASSERT_TRUE(os::remove_file(track_path(kTrack)));

  // The location answer waits, so the deck opens while the asset is still locating.
  service().set_fault(fmt::format("/v4/catalog/tracks/{}/download/", kTrack),
                      make_fault(0, -1, 300, 1));
  service().clear_requests();
  make_store();
  // The first store already left an end event for this track in the log. Starting from here, and
  // matching the deck's own handle, keeps that one from being taken for the new load.
  const size_t seen = events_.size();
  const std::shared_ptr<AssetReader> deck = store().open(kTrack, events_.notification(kTrack));
  ASSERT_NE(deck, nullptr);
  const auto end = events_.wait_for(
      [deck](const TrackEvent& event) { return event.reader == deck->handle() && event.code != 1; },
      seen);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_TRUE(same_bytes(read_all(*deck, 0, size), DevService::audio_bytes(kTrack, 0, size)));
  // A single location request shows that the deck joined the download already under way and did
  // not start a second one.
  EXPECT_EQ(location_requests(kTrack).size(), 1U);
}

}  // namespace
}  // namespace crateway::testing
