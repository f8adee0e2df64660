// Faults of the reference service met through the C entry points: answers of every kind cut at
// several points, storms of server errors, access tokens that expire in the middle of a burst,
// a heartbeat conflict while a track downloads, a service that stops answering, and answers
// that drip in one byte at a time. In every case the host gets exactly one clean outcome per
// request, close and logout return at once, and nothing stored is lost or half-counted. Worker
// and events threads run on the driven clock.
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/slot_table.h"
#include "client/client.h"
#include "client/environments.h"
#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "host_harness/host_login.h"
#include "host_harness/linked_plugin.h"
#include "net/api_request.h"
#include "net/api_response.h"
#include "net/networking.h"
#include "os/files.h"
#include "support/client_idle.h"
#include "support/logged_in_test.h"
#include "support/manual_clock.h"
#include "support/service_faults.h"
#include "track_store_probe.h"

namespace crateway::testing {
namespace {

using harness::ResultEvent;
using harness::StatusEvent;
using harness::TrackEvent;

constexpr int32_t kSlot = 2;
constexpr int64_t kTrack = devservice::kFirstCatalogTrack + 20;

class FaultInjection : public LoggedInTest {
 protected:
  FaultInjection() : LoggedInTest(kSlot, TestClock::driven) {}

  TrackStoreProbe probe() const { return TrackStoreProbe(data_.path(), user_); }

  crateway_request* search(void* user_data) {
    const char* names[] = {"q"};
    const char* values[] = {"a"};
    return crateway_query(kSlot, "/catalog/search/", user_data, CRATEWAY_METHOD_GET, names, values,
                          1, nullptr, nullptr, 0, nullptr);
  }

  std::optional<ResultEvent> result_for(void* user_data) {
    return recorder().wait_result([=](const ResultEvent& e) { return e.user_data == user_data; });
  }

  // The load status that ended the load of the reader opened with user_data.
  std::optional<int32_t> load_outcome(void* user_data) {
    const auto event = recorder().wait_track([=](const TrackEvent& e) {
      return e.user_data == user_data && e.code != CRATEWAY_LOAD_PROGRESS;
    });
    return event ? std::optional<int32_t>(event->code) : std::nullopt;
  }

  // Closes a reader at once (a second release skips the idle delay).
  static void close_now(crateway_reader* reader) {
    crateway_closetrack(kSlot, reader);
    crateway_closetrack(kSlot, reader);
  }

  // Logs the user in again with a fresh code; returns the first login outcome reported.
  std::optional<StatusEvent> log_in_with_code() {
    const size_t seen = recorder().status_log().size();
    const std::string code = service().issue_authorization_code(devservice::kDemoClientId,
                                                                harness::kTestRedirectUri, user_);
    EXPECT_EQ(crateway_login(kSlot, code.c_str()), CRATEWAY_OK);
    return recorder().wait_status(
        [](const StatusEvent& e) {
          return e.code == CRATEWAY_STATUS_LOGIN_SUCCESS || e.code == CRATEWAY_STATUS_LOGIN_FAILED;
        },
        harness::HostRecorder::kPatience, seen);
  }

  // Event files waiting in the user's events folder.
  std::vector<std::string> queued_events() const {
    std::vector<std::string> names =
        os::list_files(data_.path() + "/" + std::to_string(user_) + "/ev");
    names.erase(
        std::remove_if(names.begin(), names.end(),
                       [](const std::string& name) { return !os::ends_with(name, ".pe.txt"); }),
        names.end());
    return names;
  }

  static size_t requests_to(const std::string& path) {
    const auto requests = service().requests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const auto& request) { return request.path == path; }));
  }

  // Turns the worker and events threads one upload interval at a time, with real time for
  // the request threads, until done() holds. False after twenty seconds.
  bool turn_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up || !clock().advance_in_steps(100, 100)) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Whether the service sees all but `left` connections hung up within two seconds (real time).
  static bool service_hung_up(size_t left = 0) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (service().open_connections() > left) {
      if (std::chrono::steady_clock::now() > give_up) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Whether the service sees every connection that carried a request under path closed within
  // two seconds: the library hung up its transfers there, whatever idle connections it keeps.
  static bool service_hung_up_on(const std::string& path) {
    std::set<uint64_t> carried;
    for (const auto& request : service().requests()) {
      if (request.path.rfind(path, 0) == 0) {
        carried.insert(request.connection);
      }
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      const auto connections = service().connections();
      if (std::none_of(connections.begin(), connections.end(), [&](const auto& connection) {
            return connection.open && carried.count(connection.id) > 0;
          })) {
        return true;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Starts the closed slot again: the stored login resumes. False unless it succeeds.
  bool start_again() {
    const size_t seen = recorder().status_log().size();
    return harness::init_slot(harness::linked_plugin(),
                              {kSlot, data_.path(), devservice::kDemoClientId}) == CRATEWAY_OK &&
           recorder().wait_status_code(kSlot, CRATEWAY_STATUS_LOGIN_SUCCESS, seen).has_value();
  }

  // Closes the slot and starts it again with these time rules for its requests.
  void restart_with(const NetworkOptions& rules) {
    close_slot(kSlot);
    test_seam::set_network_options(kSlot, rules);
    ASSERT_TRUE(start_again());
  }

  // Plays the track on the reader's deck for `ms` of driven time.
  void play(int64_t track, int32_t ms) {
    for (int32_t position = 0; position <= ms; position += 100) {
      ASSERT_EQ(crateway_reportPosition(kSlot, track, position), CRATEWAY_OK);
      ASSERT_TRUE(clock().advance_in_steps(100, 100));
    }
  }
};

TEST_F(FaultInjection, LoginAnswersCutShortFailTheLoginAndTheNextLoginWorks) {
  for (const char* path : {"/v4/auth/o/token/", "/v4/my/account/"}) {
    for (const int64_t cut : {0, 10, 40}) {
      SCOPED_TRACE(std::string(path) + " cut after " + std::to_string(cut));
      log_out(kSlot);
      service().set_fault(path, make_fault(0, cut, 0, 1));
      const auto failed = log_in_with_code();
      ASSERT_TRUE(failed);
      EXPECT_EQ(failed->code, CRATEWAY_STATUS_LOGIN_FAILED) << failed->text;
      service().clear_faults();
      const auto again = log_in_with_code();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->code, CRATEWAY_STATUS_LOGIN_SUCCESS) << again->text;
    }
  }
  search(tag(1));
  const auto result = result_for(tag(1));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, CRATEWAY_RESULT_OK);
}

TEST_F(FaultInjection, QueryAndPlaylistAnswersCutShortEndInOneCleanResult) {
  int n = 0;
  for (const int64_t cut : {0, 10, 200}) {
    SCOPED_TRACE("cut after " + std::to_string(cut));
    service().set_fault("/v4/catalog/search/", make_fault(0, cut, 0, 1));
    search(tag(++n));
    const auto query = result_for(tag(n));
    ASSERT_TRUE(query);
    EXPECT_EQ(query->code, CRATEWAY_RESULT_CONNECTION);
    EXPECT_FALSE(query->body);

    service().set_fault("/v4/my/playlists/", make_fault(0, cut, 0, 1));
    ASSERT_EQ(crateway_get_playlist(kSlot, CRATEWAY_PLAYLIST_LIST, 0, tag(++n)), CRATEWAY_OK);
    const auto list = result_for(tag(n));
    ASSERT_TRUE(list);
    // A cut answer is a failed one; a local copy of the list may stand in for it.
    EXPECT_TRUE(list->code == CRATEWAY_RESULT_CONNECTION ||
                (list->code == CRATEWAY_RESULT_OK && list->body))
        << list->code;
  }
  search(tag(++n));
  const auto whole = result_for(tag(n));
  ASSERT_TRUE(whole && whole->body);
  EXPECT_EQ(whole->code, CRATEWAY_RESULT_OK);
  ASSERT_EQ(crateway_get_playlist(kSlot, CRATEWAY_PLAYLIST_LIST, 0, tag(++n)), CRATEWAY_OK);
  const auto list = result_for(tag(n));
  ASSERT_TRUE(list && list->body);
  EXPECT_EQ(list->code, CRATEWAY_RESULT_OK);
  EXPECT_GT(list->count, 0);
  ASSERT_TRUE(wait_until_idle(kSlot)) << "requests still in flight";
  EXPECT_EQ(recorder().results().size(), static_cast<size_t>(n)) << "one result per request";
}

// Cut before the audio's first whole block: nothing is stored that a resume could start from.
TEST_F(FaultInjection, TrackAnswersCutShortStoreNothingAndTheTrackLoadsAfterwards) {
  const struct {
    const char* path;
    int64_t cut;
  } faults[] = {
      {"/v4/catalog/tracks/", 0}, {"/v4/catalog/tracks/", 10}, {"/v4/catalog/tracks/", 100},
      {"/v4/audio/", 0},          {"/v4/audio/", 1000},
  };
  int n = 0;
  for (const auto& fault : faults) {
    SCOPED_TRACE(std::string(fault.path) + " cut after " + std::to_string(fault.cut));
    service().set_fault(fault.path, make_fault(0, fault.cut, 0, 1));
    crateway_reader* reader = crateway_opentrack(kSlot, kTrack, tag(++n));
    ASSERT_NE(reader, nullptr);
    const auto outcome = load_outcome(tag(n));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome == CRATEWAY_LOAD_CONNECTION_FAILED ||
                *outcome == CRATEWAY_LOAD_DOWNLOAD_ERROR)
        << *outcome;
    EXPECT_FALSE(probe().stored_size(kTrack));
    close_now(reader);
    EXPECT_FALSE(probe().file_size(kTrack)) << "a failed track leaves no file behind";
  }
  crateway_reader* reader = crateway_opentrack(kSlot, kTrack, tag(++n));
  ASSERT_EQ(load_outcome(tag(n)), CRATEWAY_LOAD_COMPLETE);
  EXPECT_EQ(probe().stored_size(kTrack), devservice::DevService::audio_length(kTrack));
  EXPECT_EQ(probe().files_complete_or_gone(), "");
  close_now(reader);
}

// Cut once whole blocks are stored: the download resumes after its pause, every deck sees only
// progress and then the whole track, and nothing stored is fetched again.
TEST_F(FaultInjection, AudioCutAfterWholeBlocksResumesAndStoresTheWholeTrack) {
  int n = 0;
  for (const int64_t track : {kTrack + 40, kTrack + 41}) {
    const int64_t length = devservice::DevService::audio_length(track);
    const int64_t cut = track == kTrack + 40 ? length / 2 : length - 1;
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(length));
    const int64_t sent_before = service().audio_bytes_sent(track);
    service().set_fault("/v4/audio/", make_fault(0, cut, 0, 1));
    crateway_reader* reader = crateway_opentrack(kSlot, track, tag(++n));
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(turn_until([&] {
      return recorder()
          .wait_track([&](const TrackEvent& e) { return e.user_data == tag(n) && e.code != 1; },
                      std::chrono::milliseconds(0))
          .has_value();
    }));
    EXPECT_EQ(load_outcome(tag(n)), CRATEWAY_LOAD_COMPLETE);
    EXPECT_EQ(probe().stored_size(track), length);
    EXPECT_LE(service().audio_bytes_sent(track) - sent_before, length + 2048);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    uint8_t end_flag = 0;
    int64_t read = 0;
    while (read < length) {
      const int32_t got =
          crateway_readtrack(kSlot, reader, bytes.data() + read, static_cast<int32_t>(read),
                             static_cast<int32_t>(length - read), &end_flag);
      ASSERT_GT(got, 0) << "at " << read;
      read += got;
    }
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) ==
                devservice::DevService::audio_bytes(track, 0, length));
    close_now(reader);
  }
  EXPECT_EQ(probe().files_complete_or_gone(), "");
}

TEST_F(FaultInjection, PlayEventWhoseAnswerIsCutIsSentAgainUntilItArrives) {
  crateway_reader* reader = crateway_opentrack(kSlot, kTrack, tag(1));
  ASSERT_EQ(load_outcome(tag(1)), CRATEWAY_LOAD_COMPLETE);
  // Cut before the service keeps it (an error answer), then after (a kept event, answer lost).
  service().set_fault("/v4/events/play/", make_fault(503, 0, 0, 2));
  play(kTrack, 2000);
  close_now(reader);
  for (int turn = 0; turn < 300 && service().play_events().empty(); ++turn) {
    ASSERT_TRUE(clock().advance_in_steps(100, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(service().play_events().size(), 1u);
  EXPECT_NE(service().play_events()[0].find("\"item_id\": " + std::to_string(kTrack)),
            std::string::npos);
  int posts = 0;
  for (const auto& request : service().requests()) {
    posts += request.path == "/v4/events/play/";
  }
  EXPECT_EQ(posts, 3) << "two failed posts and the one that was kept";
  service().set_fault("/v4/events/play/", make_fault(0, 0, 0, 1));
  reader = crateway_opentrack(kSlot, kTrack + 1, tag(2));
  ASSERT_EQ(load_outcome(tag(2)), CRATEWAY_LOAD_COMPLETE);
  play(kTrack + 1, 2000);
  close_now(reader);
  for (int turn = 0; turn < 300 && service().play_events().size() < 2; ++turn) {
    ASSERT_TRUE(clock().advance_in_steps(100, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The service kept the post whose answer it cut; the resend is a second copy of the same
  // event, never a lost one.
  const auto events = service().play_events();
  ASSERT_GE(events.size(), 2u);
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i], events[1]);
  }
}

TEST_F(FaultInjection, ServerErrorStormFailsEveryRequestOnceAndNothingIsStored) {
  service().set_fault("/v4/catalog/", make_fault(503));
  service().set_fault("/v4/catalog/tracks/", make_fault(502));
  constexpr int kQueries = 12;
  constexpr int kTracks = 4;
  for (int n = 1; n <= kQueries; ++n) {
    search(tag(n));
  }
  std::vector<crateway_reader*> readers;
  for (int n = 0; n < kTracks; ++n) {
    readers.push_back(crateway_opentrack(kSlot, kTrack + n, tag(100 + n)));
  }
  for (int n = 1; n <= kQueries; ++n) {
    const auto result = result_for(tag(n));
    ASSERT_TRUE(result) << n;
    EXPECT_EQ(result->code, CRATEWAY_RESULT_CONNECTION);
  }
  for (int n = 0; n < kTracks; ++n) {
    const auto outcome = load_outcome(tag(100 + n));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome == CRATEWAY_LOAD_CONNECTION_FAILED ||
                *outcome == CRATEWAY_LOAD_DOWNLOAD_ERROR)
        << *outcome;
    close_now(readers[static_cast<size_t>(n)]);
  }
  // The storm moves on to the audio: the locations arrive, the audio does not.
  service().clear_faults();
  service().set_fault("/v4/audio/", make_fault(500));
  readers.clear();
  for (int n = 0; n < kTracks; ++n) {
    readers.push_back(crateway_opentrack(kSlot, kTrack + n, tag(200 + n)));
  }
  for (int n = 0; n < kTracks; ++n) {
    EXPECT_EQ(load_outcome(tag(200 + n)), CRATEWAY_LOAD_DOWNLOAD_ERROR);
    close_now(readers[static_cast<size_t>(n)]);
  }
  // Looked at only now: the library sets no busy time-out, so a second connection reading
  // while its loads end would make their writes fail.
  EXPECT_TRUE(probe().track_files().empty());
  for (int n = 0; n < kTracks; ++n) {
    EXPECT_FALSE(probe().stored_size(kTrack + n));
  }

  service().clear_faults();
  readers.clear();
  for (int n = 0; n < kTracks; ++n) {
    readers.push_back(crateway_opentrack(kSlot, kTrack + n, tag(300 + n)));
  }
  for (int n = 0; n < kTracks; ++n) {
    EXPECT_EQ(load_outcome(tag(300 + n)), CRATEWAY_LOAD_COMPLETE);
    close_now(readers[static_cast<size_t>(n)]);
  }
  EXPECT_EQ(probe().files_complete_or_gone(), "");
  ASSERT_TRUE(wait_until_idle(kSlot)) << "requests still in flight";
  EXPECT_EQ(recorder().results().size(), static_cast<size_t>(kQueries));
}

TEST_F(FaultInjection, TokensExpiringInABurstGiveEveryQueryExactlyOneResult) {
  constexpr int kQueries = 40;
  for (int n = 1; n <= kQueries; ++n) {
    crateway_query(kSlot, "/catalog/genres/", tag(n), CRATEWAY_METHOD_GET, nullptr, nullptr, 0,
                   nullptr, nullptr, 0, nullptr);
    if (n == 15) {
      service().expire_access_tokens();
    }
  }
  std::map<void*, int> results;
  for (int n = 1; n <= kQueries; ++n) {
    const auto result = result_for(tag(n));
    ASSERT_TRUE(result) << "query " << n << " was lost";
    EXPECT_TRUE(result->code == CRATEWAY_RESULT_OK || result->code == CRATEWAY_RESULT_REFRESHING)
        << "query " << n << ": " << result->code;
  }
  ASSERT_TRUE(wait_until_idle(kSlot)) << "requests still in flight";
  for (const auto& result : recorder().results()) {
    ++results[result.user_data];
  }
  EXPECT_EQ(results.size(), static_cast<size_t>(kQueries));
  for (const auto& [user_data, count] : results) {
    EXPECT_EQ(count, 1) << "query " << reinterpret_cast<intptr_t>(user_data);
  }
  crateway_query(kSlot, "/catalog/genres/", tag(999), CRATEWAY_METHOD_GET, nullptr, nullptr, 0,
                 nullptr, nullptr, 0, nullptr);
  const auto after = result_for(tag(999));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->code, CRATEWAY_RESULT_OK);
}

// A playlist request answered 401 waits for the token refresh; when the refresh fails it is
// answered "Login required." exactly once, and its record is freed with that answer (the leak
// check of the sanitizer build sees the difference).
TEST_F(FaultInjection, PlaylistRequestWaitingForAFailedRefreshIsAnsweredOnceAndFreed) {
  const size_t seen = recorder().statuses().size();
  service().expire_access_tokens();
  service().set_fault("/v4/auth/o/token/", make_fault(503));
  ASSERT_EQ(crateway_get_playlist(kSlot, CRATEWAY_PLAYLIST_LIST, 0, tag(1)), CRATEWAY_OK);
  bool refresh_failed = false;
  for (int attempt = 0; attempt < 4000 && !refresh_failed; ++attempt) {
    const auto statuses = recorder().statuses();
    for (size_t i = seen; i < statuses.size(); ++i) {
      refresh_failed = refresh_failed || statuses[i].code != CRATEWAY_STATUS_LOGIN_SUCCESS;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(refresh_failed);
  ASSERT_TRUE(wait_until_idle(kSlot)) << "requests still in flight";
  std::vector<int32_t> codes;
  for (const auto& result : recorder().results()) {
    if (result.user_data == tag(1)) {
      codes.push_back(result.code);
    }
  }
  EXPECT_EQ(codes, std::vector<int32_t>{CRATEWAY_RESULT_LOGIN_REQUIRED});
}

TEST_F(FaultInjection, HeartbeatConflictWhileDownloadingStopsPlaybackButTheTrackCompletes) {
  const int64_t track = devservice::kFirstCatalogTrack + 40;
  const int64_t length = devservice::DevService::audio_length(track);
  service().set_audio_rate(std::max<int64_t>(length / 4, 50000));
  service().set_fault("/v4/my/flow/heartbeat/", make_fault(409));
  crateway_reader* reader = crateway_opentrack(kSlot, track, tag(1));
  ASSERT_TRUE(recorder().wait_track([](const TrackEvent& e) {
    return e.user_data == tag(1) && e.code == CRATEWAY_LOAD_PROGRESS;
  }));
  const auto stop_playback = [](const StatusEvent& status) {
    return status.code == CRATEWAY_STATUS_STOP_PLAYBACK && status.text == "Stop playback.";
  };
  bool stopped = false;
  for (int32_t position = 0; position < 20000 && !stopped; position += 100) {
    ASSERT_EQ(crateway_reportPosition(kSlot, track, position), CRATEWAY_OK);
    ASSERT_TRUE(clock().advance_in_steps(100, 100));
    for (const auto& status : recorder().statuses()) {
      stopped = stopped || stop_playback(status);
    }
  }
  // The heartbeats went out on driven time, but their 409 answers come in real time: on a busy
  // machine the last of them may still be on its way.
  EXPECT_TRUE(stopped || recorder().wait_status(stop_playback));
  EXPECT_EQ(load_outcome(tag(1)), CRATEWAY_LOAD_COMPLETE);
  EXPECT_EQ(probe().stored_size(track), length);
  close_now(reader);
  EXPECT_EQ(probe().files_complete_or_gone(), "");
}

TEST_F(FaultInjection, CloseWhileTheServiceStopsAnsweringReturnsPromptly) {
  service().set_fault("/v4/catalog/search/", make_fault(0, -1, 3000));
  service().set_fault("/v4/catalog/tracks/", make_fault(0, -1, 3000));
  search(tag(1));
  crateway_opentrack(kSlot, kTrack, tag(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both requests are under way
  const auto start = std::chrono::steady_clock::now();
  close_slot(kSlot);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  for (const auto& result : recorder().results()) {
    EXPECT_NE(result.user_data, tag(1)) << "no result after the slot was closed";
  }
}

// Transfers that the service keeps alive by answering one byte at a time, and how the host ends
// the session while they drip.
enum class Ending { close, logout };

struct DripCase {
  const char* name;
  bool event_post;
  int queries;
  int downloads;
  Ending ending;
};

class DrippingTransfers : public FaultInjection, public ::testing::WithParamInterface<DripCase> {
 protected:
  // Starts the dripping transfers and returns once the service has every request.
  void start_dripping(const DripCase& test) {
    if (test.event_post) {
      crateway_reader* reader = crateway_opentrack(kSlot, kTrack, tag(1));
      ASSERT_EQ(load_outcome(tag(1)), CRATEWAY_LOAD_COMPLETE);
      // Twenty bytes of answer: twenty seconds of drip.
      service().set_fault("/v4/events/play/", make_drip_fault(1000));
      play(kTrack, 2000);
      close_now(reader);
      ASSERT_TRUE(turn_until([] { return requests_to("/v4/events/play/") == 1; }));
    }
    service().set_fault("/v4/catalog/search/", make_drip_fault(1000));
    for (int n = 0; n < test.queries; ++n) {
      search(tag(100 + n));
    }
    const auto queries = static_cast<size_t>(test.queries);
    ASSERT_TRUE(turn_until([&] { return requests_to("/v4/catalog/search/") == queries; }));
    service().set_fault("/v4/audio/", make_drip_fault(10000));
    for (int n = 0; n < test.downloads; ++n) {
      crateway_opentrack(kSlot, kTrack + 1 + n, tag(200 + n));
    }
    for (int n = 0; n < test.downloads; ++n) {
      ASSERT_TRUE(recorder().wait_track([n](const TrackEvent& e) {
        return e.user_data == tag(200 + n) && e.code == CRATEWAY_LOAD_PROGRESS;
      })) << "download "
          << n << " never started";
    }
  }

  // The event whose post was cut is still on disk, and the next start sends it again.
  void expect_event_sent_at_next_start(Ending ending) {
    // The service kept the event before its answer dripped: the resend is a second copy.
    EXPECT_EQ(queued_events().size(), 1u) << "the event whose post was cut is gone";
    service().clear_faults();
    if (ending == Ending::close) {
      ASSERT_TRUE(start_again());
    } else {
      const auto login = log_in_with_code();
      ASSERT_TRUE(login && login->code == CRATEWAY_STATUS_LOGIN_SUCCESS);
    }
    ASSERT_TRUE(turn_until([this] { return queued_events().empty(); }));
    const auto events = service().play_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], events[1]);
  }
};

TEST_P(DrippingTransfers, EndingTheSessionReturnsAtOnceAndLosesNothing) {
  const DripCase& test = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_dripping(test));

  const auto start = std::chrono::steady_clock::now();
  if (test.ending == Ending::close) {
    close_slot(kSlot);
  } else {
    log_out(kSlot);
  }
  const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  RecordProperty("ending_ms", static_cast<int>(took_ms));
  // A bound on a hang, not a speed target.
  EXPECT_LT(took_ms, 2000);
  // Close cuts everything; queries are the host's and outlive a logout.
  const size_t left = test.ending == Ending::close ? 0 : static_cast<size_t>(test.queries);
  EXPECT_TRUE(service_hung_up(left)) << "a transfer still runs";

  for (int n = 0; n < test.downloads; ++n) {
    EXPECT_FALSE(probe().stored_size(kTrack + 1 + n));
  }
  EXPECT_EQ(probe().files_complete_or_gone(), "");
  if (test.event_post) {
    expect_event_sent_at_next_start(test.ending);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DrippingTransfers,
    ::testing::Values(DripCase{"CloseDuringEventPost", true, 0, 0, Ending::close},
                      DripCase{"CloseDuringQuery", false, 1, 0, Ending::close},
                      DripCase{"CloseDuringDownload", false, 0, 1, Ending::close},
                      DripCase{"CloseDuringAllAtOnce", true, 8, 3, Ending::close},
                      DripCase{"LogoutDuringEventPost", true, 0, 0, Ending::logout},
                      DripCase{"LogoutDuringQuery", false, 1, 0, Ending::logout},
                      DripCase{"LogoutDuringDownload", false, 0, 1, Ending::logout},
                      DripCase{"LogoutDuringAllAtOnce", true, 8, 3, Ending::logout}),
    [](const ::testing::TestParamInfo<DripCase>& info) { return std::string(info.param.name); });

// The slot started again with the time rules of its request layer shortened from 30 s and
// 20 s, so that each test waits well under a second for them.
class ShortTimeRules : public FaultInjection {
 protected:
  void SetUp() override {
    FaultInjection::SetUp();
    NetworkOptions rules;
    rules.api_time_limit_ms = 500;
    rules.stall_bytes = 16384;
    rules.stall_window_ms = 500;
    ASSERT_NO_FATAL_FAILURE(restart_with(rules));
  }

  void TearDown() override {
    FaultInjection::TearDown();
    test_seam::set_network_options(kSlot, NetworkOptions{});
  }
};

TEST_F(ShortTimeRules, DrippingQueryFailsAtTheTimeLimit) {
  service().set_fault("/v4/catalog/search/", make_drip_fault(50));
  search(tag(1));
  const auto result = result_for(tag(1));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, CRATEWAY_RESULT_CONNECTION);
  EXPECT_FALSE(result->body);
  EXPECT_TRUE(service_hung_up());
}

struct StallCase {
  const char* path;
  int32_t code;
};

class StalledTrack : public ShortTimeRules, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledTrack, EveryDeckOfADrippingTrackGetsItsFailure) {
  service().set_fault(GetParam().path, make_drip_fault(50));
  crateway_reader* first = crateway_opentrack(kSlot, kTrack, tag(1));
  crateway_reader* second = crateway_opentrack(kSlot, kTrack, tag(2));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  EXPECT_EQ(load_outcome(tag(1)), GetParam().code);
  EXPECT_EQ(load_outcome(tag(2)), GetParam().code);
  // The download's spare connection may stay open, idle, for the next request.
  EXPECT_TRUE(service_hung_up_on(GetParam().path));
  EXPECT_FALSE(probe().stored_size(kTrack));
  close_now(first);
  close_now(second);
  EXPECT_EQ(probe().files_complete_or_gone(), "");

  service().clear_faults();
  crateway_reader* again = crateway_opentrack(kSlot, kTrack, tag(3));
  EXPECT_EQ(load_outcome(tag(3)), CRATEWAY_LOAD_COMPLETE);
  close_now(again);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StalledTrack,
    ::testing::Values(StallCase{"/v4/catalog/tracks/", CRATEWAY_LOAD_CONNECTION_FAILED},
                      StallCase{"/v4/audio/", CRATEWAY_LOAD_DOWNLOAD_ERROR}),
    [](const ::testing::TestParamInfo<StallCase>& info) {
      return std::string(info.param.code == CRATEWAY_LOAD_CONNECTION_FAILED ? "Location" : "Audio");
    });

// The client keeps the 60-second receive time-out of a live set; the request layer is where a
// shorter one can be set, so the stalled service meets the layer directly.
struct FinalAnswer {
  std::promise<int32_t> status;
  static bool record(void* context, const ApiResponse& response) {
    if (response.status != 7) {
      static_cast<FinalAnswer*>(context)->status.set_value(response.status);
    }
    return true;
  }
};

TEST_F(FaultInjection, RequestToAServiceThatStopsAnsweringTimesOut) {
  networking layer(service().base_url(), service().ca_file(), NetworkOptions{1});
  const struct {
    const char* path;
    devservice::Fault fault;
  } stalls[] = {
      {"/v4/_test/echo", make_fault(0, -1, 4000, 1)},
      {"/v4/_test/bytes/", make_fault(0, -1, 4000, 1)},
  };
  for (const auto& stall : stalls) {
    SCOPED_TRACE(stall.path);
    service().set_fault(stall.path, stall.fault);
    FinalAnswer answer;
    auto outcome = answer.status.get_future();
    const auto start = std::chrono::steady_clock::now();
    if (std::string(stall.path) == "/v4/_test/echo") {
      layer.send(ApiRequest("/_test/echo"), &FinalAnswer::record, &answer);
    } else {
      layer.fetch(service().base_url() + "/_test/bytes/400000", &FinalAnswer::record, &answer);
    }
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const int32_t status = outcome.get();
    EXPECT_LT(status, 100) << "a transport failure, not an answer";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  }
}

}  // namespace
}  // namespace crateway::testing
