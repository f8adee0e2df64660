// A host process killed with SIGKILL in the middle of a download, of a priority range after a
// jump ahead, of a locker addition, of a play event upload and of a run of database writes,
// then started again on the same data folder; and a disk that fills up while a track downloads. The
// host runs as a child process (reliability_host) against the reference service of this test
// process; this test looks at the data folder between the runs.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "devservice/dev_service.h"
#include "host_process.h"
#include "support/live_service_test.h"
#include "support/service_faults.h"
#include "track_store_probe.h"

namespace crateway::testing {
namespace {

class CrashRestart : public LiveServiceTest {
 protected:
  std::unique_ptr<HostProcess> start_host(const std::string& mode, int64_t track,
                                          int64_t bytes = 0) {
    auto host = std::make_unique<HostProcess>(
        RELIABILITY_HOST_PATH,
        std::vector<std::string>{mode, service().base_url(), service().ca_file(), data_.path(),
                                 std::to_string(user_), std::to_string(track),
                                 std::to_string(bytes)});
    EXPECT_TRUE(host->started());
    return host;
  }

  // Starts the host again on the data folder: the stored login must resume.
  std::unique_ptr<HostProcess> restart() {
    auto host = start_host("resume", 0);
    EXPECT_TRUE(host->wait_line("resumed")) << host->output();
    return host;
  }

  TrackStoreProbe probe() const { return TrackStoreProbe(data_.path(), user_); }

  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // A track long enough that a slowed download is still running when the host is killed.
  static int64_t long_track() {
    int64_t longest = devservice::kFirstCatalogTrack;
    for (int64_t id = devservice::kFirstCatalogTrack; id < devservice::kFirstCatalogTrack + 40;
         ++id) {
      if (devservice::DevService::audio_length(id) >
          devservice::DevService::audio_length(longest)) {
        longest = id;
      }
    }
    return longest;
  }
};

TEST_F(CrashRestart, KilledMidDownloadTheUnfinishedCachedTrackIsGoneAfterRestart) {
  const int64_t track = long_track();
  service().set_audio_rate(200000);
  {
    auto host = start_host("download", track);
    ASSERT_TRUE(host->wait_line("progress")) << host->output();
    host->kill_now();
  }
  service().set_audio_rate(0);
  ASSERT_TRUE(probe().file_size(track)) << "the kill left a half-written file";
  EXPECT_FALSE(probe().stored_size(track));
  EXPECT_EQ(probe().integrity(), "ok");
  auto host = restart();
  EXPECT_FALSE(probe().file_size(track)) << "the half-written file was removed at start-up";
  EXPECT_EQ(host->finish(), 0) << host->output();
  EXPECT_EQ(probe().integrity(), "ok");
  EXPECT_EQ(probe().files_complete_or_gone(), "");
}

// The priority range writes far ahead of the sequential download, so the file has a hole: it
// must not pass for a whole track at the next start, however long it is.
TEST_F(CrashRestart, KilledWhileAPriorityRangeArrivesTheFileWithAHoleIsGoneAfterRestart) {
  const int64_t track = devservice::kBenchTrack10MB;
  const int64_t length = devservice::kBenchTrack10MBLength;
  service().set_audio_rate(200000);
  {
    auto host = start_host("seek", track, length - 300000);
    ASSERT_TRUE(host->wait_line("seek-arrived")) << host->output();
    host->kill_now();
  }
  service().set_audio_rate(0);
  const auto file_size = probe().file_size(track);
  ASSERT_TRUE(file_size) << "the kill left no file";
  EXPECT_GT(*file_size, length - 300000) << "the priority range wrote past the hole";
  EXPECT_FALSE(probe().stored_size(track));
  EXPECT_EQ(probe().integrity(), "ok");
  auto host = restart();
  EXPECT_FALSE(probe().file_size(track)) << "the file with a hole was taken for a stored track";
  EXPECT_FALSE(probe().stored_size(track));
  EXPECT_EQ(host->finish(), 0) << host->output();
  EXPECT_EQ(probe().files_complete_or_gone(), "");
}

TEST_F(CrashRestart, KilledMidLockerAdditionTheTrackDownloadsAgainByItself) {
  const int64_t track = long_track();
  service().set_audio_rate(200000);
  {
    auto host = start_host("locker", track);
    ASSERT_TRUE(host->wait_line("progress")) << host->output();
    host->kill_now();
  }
  service().set_audio_rate(0);
  EXPECT_FALSE(probe().stored_size(track));
  EXPECT_TRUE(probe().in_locker(track));
  EXPECT_EQ(probe().integrity(), "ok");
  auto host = restart();
  const int64_t length = devservice::DevService::audio_length(track);
  EXPECT_TRUE(eventually([&] { return probe().stored_size(track) == length; }));
  EXPECT_EQ(host->finish(), 0) << host->output();
  EXPECT_TRUE(probe().in_locker(track));
  EXPECT_EQ(probe().integrity(), "ok");
  EXPECT_EQ(probe().files_complete_or_gone(), "");
}

TEST_F(CrashRestart, KilledMidEventUploadEveryWrittenEventReachesTheServiceAfterRestart) {
  const int64_t track = devservice::kFirstCatalogTrack + 60;
  // Each post is held for a while and then refused, so the upload is under way at the kill and
  // the service has kept nothing.
  service().set_fault("/v4/events/play/", make_fault(500, -1, 1500));
  {
    auto host = start_host("play", track);
    ASSERT_TRUE(host->wait_line("played", std::chrono::seconds(40))) << host->output();
    ASSERT_TRUE(eventually([&] {
      for (const auto& request : service().requests()) {
        if (request.path == "/v4/events/play/") {
          return true;
        }
      }
      return false;
    }));
    host->kill_now();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // the held post is refused
  service().clear_faults();
  ASSERT_TRUE(service().play_events().empty());
  EXPECT_EQ(probe().integrity(), "ok");
  auto host = restart();
  EXPECT_TRUE(eventually([&] { return service().play_events().size() >= 2; }));
  EXPECT_EQ(host->finish(), 0) << host->output();
  const auto events = service().play_events();
  ASSERT_EQ(events.size(), 2u);
  for (const int64_t played : {track, track + 1}) {
    int found = 0;
    for (const std::string& event : events) {
      found += event.find("\"item_id\": " + std::to_string(played)) != std::string::npos;
    }
    EXPECT_EQ(found, 1) << "track " << played;
  }
  EXPECT_EQ(probe().integrity(), "ok");
}

TEST_F(CrashRestart, KilledMidDatabaseWritesTheStoreComesBackWhole) {
  constexpr int kKills = 6;
  constexpr int64_t kLockerTracks = 4;
  const int64_t first = devservice::kFirstCatalogTrack + 100;
  int kills_mid_write = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    // Each run after the first starts on the folder the last kill left, so start-up itself
    // (journal roll-back, clean-up of unfinished files) is killed into as well.
    auto host = start_host("churn", first, kLockerTracks);
    ASSERT_TRUE(host->wait_line("writing")) << host->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * kill));
    host->kill_now();
    kills_mid_write += probe().has_hot_journal();
  }
  RecordProperty("kills_with_an_unfinished_write", kills_mid_write);
  std::cout << kills_mid_write << " of " << kKills << " kills left an unfinished write\n";

  auto host = restart();
  EXPECT_EQ(probe().integrity(), "ok");
  const std::set<int64_t> locker = probe().locker_tracks();
  EXPECT_TRUE(eventually([&] {
    for (const int64_t id : locker) {
      if (probe().stored_size(id) != devservice::DevService::audio_length(id)) {
        return false;
      }
    }
    return true;
  })) << "every locker track downloads again by itself";
  EXPECT_EQ(host->finish(), 0) << host->output();
  EXPECT_EQ(probe().integrity(), "ok");
  EXPECT_EQ(probe().locker_tracks(), locker);
  EXPECT_EQ(probe().files_complete_or_gone(), "");
}

TEST_F(CrashRestart, DiskFillingUpMidDownloadEndsTheLoadAndStoresNothing) {
  const int64_t track = long_track();
  constexpr int64_t kFileLimit = 256 * 1024;
  ASSERT_GT(devservice::DevService::audio_length(track), 4 * kFileLimit);
  auto host = start_host("disk-full", track, kFileLimit);
  const auto outcome = host->wait_line("outcome");
  ASSERT_TRUE(outcome) << host->output();
  EXPECT_TRUE(*outcome == "outcome 9" || *outcome == "outcome 11") << *outcome;
  EXPECT_EQ(host->finish(), 0) << host->output();
  EXPECT_FALSE(probe().stored_size(track));
  EXPECT_FALSE(probe().file_size(track));
  EXPECT_EQ(probe().integrity(), "ok");
  // Started again without the limit, the track loads.
  auto again = start_host("download", track);
  EXPECT_TRUE(again->wait_line("progress")) << again->output();
  EXPECT_EQ(again->finish(), 0) << again->output();
  EXPECT_EQ(probe().integrity(), "ok");
}

}  // namespace
}  // namespace crateway::testing
