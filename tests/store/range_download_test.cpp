// Downloads as plans of byte ranges, against the reference service: a read far beyond what has
// arrived is served by a priority range long before the sequential download gets there, on the
// spare connection opened when the download started; a later jump replaces that range, and a
// read inside what has arrived starts nothing; a download cut in the middle resumes from its
// first missing block after its pause on the driven clock, from a new location when the old one
// no longer answers, over a service that ignores ranges, and from the start when the track
// changed. Every finished file equals the service's audio byte for byte. Byte counts come from
// the service, never from timing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "support/file_bytes.h"
#include "support/service_faults.h"

namespace crateway::testing {
namespace {

using devservice::DevService;

constexpr int64_t kLongTrack = devservice::kBenchTrack10MB;
constexpr int64_t kLongLength = devservice::kBenchTrack10MBLength;

bool is_audio(const devservice::ReceivedRequest& request) {
  return request.path.rfind("/v4/audio/", 0) == 0;
}

// The request's last header called name ("" for none).
std::string header_of(const devservice::ReceivedRequest& request, const std::string& name) {
  std::string found;
  for (const auto& [header_name, value] : request.headers) {
    if (header_name == name) {
      found = value;
    }
  }
  return found;
}

std::string range_of(const devservice::ReceivedRequest& request) {
  return header_of(request, "Range");
}

// The Range header of every audio request the service received, in order ("" for none).
std::vector<std::string> audio_ranges(DevService& service) {
  std::vector<std::string> ranges;
  for (const auto& request : service.requests()) {
    if (is_audio(request)) {
      ranges.push_back(range_of(request));
    }
  }
  return ranges;
}

// The first audio request with this Range header ("" for none), once the service has it.
std::optional<devservice::ReceivedRequest> audio_request_with_range(DevService& service,
                                                                    const std::string& range) {
  for (const auto& request : service.requests()) {
    if (is_audio(request) && range_of(request) == range) {
      return request;
    }
  }
  return std::nullopt;
}

// The request that opened a spare connection, once the service has it.
std::optional<devservice::ReceivedRequest> spare_opening(DevService& service) {
  for (const auto& request : service.requests()) {
    if (request.method == "HEAD") {
      return request;
    }
  }
  return std::nullopt;
}

int location_requests(DevService& service, int64_t id) {
  const std::string path = fmt::format("/v4/catalog/tracks/{}/download/", id);
  const auto requests = service.requests();
  return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                        [&](const auto& request) { return request.path == path; }));
}

// "bytes=N-M" of the block that holds position, to the end of the part a request asks for.
std::string range_from(int64_t position) {
  return fmt::format("bytes={}-", position / 1024 * 1024);
}

class RangeDownload : public StoreFixture {
 protected:
  // Reads at position until bytes arrive there (real time bounded: this waits for the network)
  // and returns them; "" when none came.
  static std::string read_when_there(AssetReader& reader, int32_t position, int32_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      uint8_t end_flag = 0;
      const int32_t got =
          reader.read(reinterpret_cast<uint8_t*>(bytes.data()), position, length, &end_flag);
      if (got > 0) {
        bytes.resize(static_cast<size_t>(got));
        return bytes;
      }
      if (got != -2) {
        return "";
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return "";
  }

  // The load's end once it has come, driving the clock through its pauses when it is driven.
  std::optional<TrackEvent> end_of_load(int64_t id) {
    if (clock_) {
      const bool ended = drive_until([&] {
        const auto events = events_.events();
        return std::any_of(events.begin(), events.end(), [id](const TrackEvent& event) {
          return event.track_id == id && event.code != 1;
        });
      });
      EXPECT_TRUE(ended);
    }
    return events_.wait_for_end(id);
  }

  // Whether the track's file holds exactly its audio of that version, then the zero fill.
  ::testing::AssertionResult file_is_track(int64_t id, int version = 0) {
    const int64_t length = DevService::audio_length(id);
    const std::string file = read_bytes(track_path(id));
    const size_t padded = (static_cast<size_t>(length) + 1023) / 1024 * 1024;
    if (file.size() != padded) {
      return ::testing::AssertionFailure() << "the file holds " << file.size() << " bytes";
    }
    if (file.substr(static_cast<size_t>(length)) != std::string(padded - length, '\0')) {
      return ::testing::AssertionFailure() << "the fill after the track is not zero";
    }
    return same_bytes(file.substr(0, static_cast<size_t>(length)),
                      DevService::audio_bytes(id, 0, length, version));
  }

  // No load failure reached the readers of id: every event is progress or the completion.
  ::testing::AssertionResult only_progress_then_complete(int64_t id) {
    for (const TrackEvent& event : events_.events()) {
      if (event.track_id == id && event.code != 1 && event.code != 0) {
        return ::testing::AssertionFailure() << "a reader was told " << event.code;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Waits, with the driven time standing still, until a cut download waits for its pause
  // before it resumes: nothing else of the store sleeps on the clock.
  bool waiting_to_resume() {
    return drive_until([&] { return clock().sleepers() > 0; }, 0);
  }

  // Audio bytes of id that the service sent during this test.
  int64_t sent_in_test(int64_t id) const { return service().audio_bytes_sent(id) - sent_before_; }

  void SetUp() override {
    StoreFixture::SetUp();
    sent_before_ = service().audio_bytes_sent(kLongTrack);
  }

  // A deck on the long track while the service sends it at 1 MB/s, once `readable` bytes are
  // readable from the start: a download that a jump far ahead overtakes. Null when it fails.
  std::shared_ptr<AssetReader> open_long_track_arriving(int32_t readable) {
    service().set_audio_rate(1'000'000);
    make_store();
    std::shared_ptr<AssetReader> deck = store().open(kLongTrack, events_.notification(kLongTrack));
    return deck != nullptr && readable_from_start(kLongTrack, readable) ? deck : nullptr;
  }

  // A deck on the long track whose download the service cut at 40 %, once the download waits
  // to resume. Null when it does not get there.
  std::shared_ptr<AssetReader> open_long_track_cut_at_40_percent() {
    service().set_fault("/v4/audio/", make_fault(0, kLongLength * 4 / 10, 0, 1));
    make_store();
    std::shared_ptr<AssetReader> deck = store().open(kLongTrack, events_.notification(kLongTrack));
    return deck != nullptr && waiting_to_resume() ? deck : nullptr;
  }

  // Waits until at least `at_least` bytes of id are readable from the start.
  bool readable_from_start(int64_t id, int32_t at_least) {
    return events_
        .wait_for([id, at_least](const TrackEvent& event) {
          return event.track_id == id && event.available >= at_least;
        })
        .has_value();
  }

  int64_t sent_before_ = 0;  // audio bytes of kLongTrack the service sent before the test
};

using SeekAhead = RangeDownload;

TEST_F(SeekAhead, ReadFarAheadArrivesLongBeforeTheSequentialDownloadGetsThere) {
  const std::shared_ptr<AssetReader> deck = open_long_track_arriving(1);
  ASSERT_NE(deck, nullptr);

  const int32_t cue = static_cast<int32_t>(kLongLength * 8 / 10);
  const std::string there = read_when_there(*deck, cue, 4096);
  const int64_t sent = sent_in_test(kLongTrack);
  ASSERT_FALSE(there.empty());
  EXPECT_EQ(there, DevService::audio_bytes(kLongTrack, cue, static_cast<int64_t>(there.size())));
  EXPECT_LT(sent, kLongLength / 2) << "the bytes at 80 % came through the sequential download";
  const std::vector<std::string> ranges = audio_ranges(service());
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "") << "the first request asks for the whole track";
  EXPECT_EQ(ranges[1], range_from(cue) + std::to_string(kLongLength - 1));

  service().set_audio_rate(0);
  const auto end = end_of_load(kLongTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(end->available, kLongLength);
  EXPECT_TRUE(only_progress_then_complete(kLongTrack));
  EXPECT_TRUE(file_is_track(kLongTrack));
  EXPECT_EQ(size_of(kLongTrack), std::to_string(kLongLength));
  EXPECT_TRUE(same_bytes(read_all(*deck, 0, static_cast<int32_t>(kLongLength)),
                         DevService::audio_bytes(kLongTrack, 0, kLongLength)));
  // The download from the start stopped before the range, asked for up to its first block.
  const std::vector<std::string> all = audio_ranges(service());
  ASSERT_EQ(all.size(), 3u) << fmt::format("{}", fmt::join(all, ", "));
  EXPECT_EQ(all[2].substr(all[2].find('-')), "-" + std::to_string(cue / 1024 * 1024 - 1));
  EXPECT_LE(sent_in_test(kLongTrack), kLongLength + 64 * 1024)
      << "more than the bytes on their way when the download gave way came twice";
}

TEST_F(SeekAhead, JumpGoesOutOnTheSpareConnectionOpenedWhenTheDownloadStarted) {
  // By the time 64 KiB are readable at 1 MB/s the spare's answer has long been read: it waits
  // idle in the pool while the whole-track fetch holds the other connection.
  const std::shared_ptr<AssetReader> deck = open_long_track_arriving(64 * 1024);
  ASSERT_NE(deck, nullptr);
  const std::optional<devservice::ReceivedRequest> opening = spare_opening(service());
  ASSERT_TRUE(opening) << "no spare connection was opened for the download";
  EXPECT_EQ(opening->path, "/") << "the spare asks for nothing of the track";
  const std::optional<devservice::ReceivedRequest> main = audio_request_with_range(service(), "");
  ASSERT_TRUE(main);
  EXPECT_NE(main->connection, opening->connection);
  EXPECT_NE(header_of(*opening, "Authorization"), "");
  EXPECT_EQ(header_of(*opening, "Authorization"), header_of(*main, "Authorization"))
      << "the spare carries what the download's own fetch carries there";

  const int32_t cue = static_cast<int32_t>(kLongLength * 8 / 10);
  ASSERT_FALSE(read_when_there(*deck, cue, 4096).empty());
  const std::optional<devservice::ReceivedRequest> jump =
      audio_request_with_range(service(), range_from(cue) + std::to_string(kLongLength - 1));
  ASSERT_TRUE(jump);
  EXPECT_EQ(jump->connection, opening->connection) << "the jump waited for a handshake of its own";

  service().set_audio_rate(0);
  const auto end = end_of_load(kLongTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_TRUE(file_is_track(kLongTrack));
}

TEST_F(SeekAhead, ASecondJumpReplacesThePriorityRange) {
  const std::shared_ptr<AssetReader> deck = open_long_track_arriving(1);
  ASSERT_NE(deck, nullptr);

  const int32_t first_cue = static_cast<int32_t>(kLongLength * 8 / 10);
  ASSERT_FALSE(read_when_there(*deck, first_cue, 4096).empty());
  const int32_t second_cue = static_cast<int32_t>(kLongLength / 2);
  const std::string there = read_when_there(*deck, second_cue, 4096);
  ASSERT_FALSE(there.empty());
  EXPECT_EQ(there, DevService::audio_bytes(kLongTrack, second_cue, 4096));

  // The second range stops where the first one's blocks begin; the first one was ended, so
  // what it left is asked for again later, from where it had got to.
  const std::vector<std::string> ranges = audio_ranges(service());
  ASSERT_GE(ranges.size(), 3u);
  EXPECT_EQ(ranges[1], range_from(first_cue) + std::to_string(kLongLength - 1));
  const std::string second_range =
      range_from(second_cue) + std::to_string(first_cue / 1024 * 1024 - 1);
  EXPECT_NE(std::find(ranges.begin(), ranges.end(), second_range), ranges.end())
      << fmt::format("{}", fmt::join(ranges, ", "));

  service().set_audio_rate(0);
  const auto end = end_of_load(kLongTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  const std::vector<std::string> all = audio_ranges(service());
  const bool first_range_left_a_rest = std::any_of(all.begin() + 2, all.end(), [&](const auto& r) {
    int64_t from = 0;
    return std::sscanf(r.c_str(), "bytes=%ld-", &from) == 1 && from > first_cue &&
           from < kLongLength;
  });
  EXPECT_TRUE(first_range_left_a_rest) << fmt::format("{}", fmt::join(all, ", "));
  EXPECT_TRUE(file_is_track(kLongTrack));
}

TEST_F(SeekAhead, ReadInsideWhatHasArrivedStartsNothing) {
  service().set_audio_rate(1'000'000);
  make_store();
  std::atomic<AssetReader*> opened{nullptr};
  std::mutex mutex;
  std::vector<int32_t> answers;  // of the reads made at one notification, in the order below
  // At the moment of a notification the download stands still (it is the one notifying): the
  // received count is exactly available + 32768.
  events_.set_probe([&](const TrackEvent& event) {
    AssetReader* deck = opened.load();
    const std::lock_guard<std::mutex> hold(mutex);
    if (deck == nullptr || event.available < 100'000 || !answers.empty()) {
      return;
    }
    uint8_t buffer[4096];
    uint8_t end_flag = 0;
    // Held back behind the received count, and just ahead of it, where the download is about
    // to be: both wait for the sequential download.
    for (const int32_t position :
         {event.available + 1, event.available + 32767, event.available + 40000}) {
      answers.push_back(deck->read(buffer, position, 4096, &end_flag));
    }
    answers.push_back(deck->read(buffer, event.available - 4096, 4096, &end_flag));
    answers.push_back(end_flag);
  });
  const std::shared_ptr<AssetReader> deck =
      store().open(kLongTrack, events_.notification(kLongTrack));
  ASSERT_NE(deck, nullptr);
  opened = deck.get();
  ASSERT_TRUE(readable_from_start(kLongTrack, 100'000));

  service().set_audio_rate(0);
  const auto end = end_of_load(kLongTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  {
    const std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(answers, (std::vector<int32_t>{-2, -2, -2, 4096, 0}));
  }
  EXPECT_EQ(audio_ranges(service()), std::vector<std::string>{""}) << "one request, no range";
  EXPECT_TRUE(file_is_track(kLongTrack));
}

// Two decks that wait at two places of the track, reading in turn, are both served: a priority
// range brings its deck a first grant before the other deck's wish replaces it.
TEST_F(SeekAhead, TwoDecksWaitingAtTwoPlacesAreBothServed) {
  service().set_audio_rate(1'000'000);
  make_store();
  const std::shared_ptr<AssetReader> deck_a =
      store().open(kLongTrack, events_.notification(kLongTrack));
  const std::shared_ptr<AssetReader> deck_b =
      store().open(kLongTrack, events_.notification(kLongTrack));
  ASSERT_NE(deck_a, nullptr);
  ASSERT_NE(deck_b, nullptr);
  ASSERT_TRUE(readable_from_start(kLongTrack, 1));

  const int32_t cue_a = static_cast<int32_t>(kLongLength / 4);
  const int32_t cue_b = static_cast<int32_t>(kLongLength * 3 / 4);
  std::string got_a;
  std::string got_b;
  const auto start = std::chrono::steady_clock::now();
  const auto give_up = start + std::chrono::seconds(30);
  while ((got_a.empty() || got_b.empty()) && std::chrono::steady_clock::now() < give_up) {
    for (auto [deck, cue, got] :
         {std::tuple{deck_a.get(), cue_a, &got_a}, std::tuple{deck_b.get(), cue_b, &got_b}}) {
      std::string bytes(4096, '\0');
      uint8_t end_flag = 0;
      const int32_t count =
          deck->read(reinterpret_cast<uint8_t*>(bytes.data()), cue, 4096, &end_flag);
      if (count > 0 && got->empty()) {
        *got = bytes.substr(0, static_cast<size_t>(count));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("[cost] two decks at 25 %% and 75 %%: both served after %lld ms, %zu requests\n",
              static_cast<long long>(waited.count()), audio_ranges(service()).size());
  ASSERT_FALSE(got_a.empty()) << "the deck at 25 % got nothing";
  ASSERT_FALSE(got_b.empty()) << "the deck at 75 % got nothing";
  EXPECT_EQ(got_a, DevService::audio_bytes(kLongTrack, cue_a, static_cast<int64_t>(got_a.size())));
  EXPECT_EQ(got_b, DevService::audio_bytes(kLongTrack, cue_b, static_cast<int64_t>(got_b.size())));
  EXPECT_LE(audio_ranges(service()).size(), 8u) << "the decks' wishes replaced each other";

  service().set_audio_rate(0);
  const auto end = end_of_load(kLongTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_TRUE(file_is_track(kLongTrack));
}

class Resume : public RangeDownload {
 protected:
  void SetUp() override {
    RangeDownload::SetUp();
    drive_clock();
  }
};

TEST_F(Resume, CutsAt30And60PercentResumeAndEveryReaderReadsTheWholeTrack) {
  // The fault counts the bytes of each answer: the whole track is cut at 30 %, its resumption
  // from there 30 % further on, at 60 %.
  service().set_fault("/v4/audio/", make_fault(0, kLongLength * 3 / 10, 0, 2));
  make_store();
  const std::shared_ptr<AssetReader> deck_a =
      store().open(kLongTrack, events_.notification(kLongTrack));
  const std::shared_ptr<AssetReader> deck_b =
      store().open(kLongTrack, events_.notification(kLongTrack));
  ASSERT_NE(deck_a, nullptr);
  ASSERT_NE(deck_b, nullptr);

  const auto end = end_of_load(kLongTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_TRUE(only_progress_then_complete(kLongTrack));
  for (AssetReader* deck : {deck_a.get(), deck_b.get()}) {
    EXPECT_TRUE(same_bytes(read_all(*deck, 0, static_cast<int32_t>(kLongLength)),
                           DevService::audio_bytes(kLongTrack, 0, kLongLength)));
  }
  EXPECT_TRUE(file_is_track(kLongTrack));
  EXPECT_LE(sent_in_test(kLongTrack), kLongLength + 2 * 2048)
      << "bytes already stored were fetched again";
  const std::vector<std::string> ranges = audio_ranges(service());
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[1].rfind(range_from(kLongLength * 3 / 10), 0), 0u) << ranges[1];
  EXPECT_EQ(location_requests(service(), kLongTrack), 1);
}

TEST_F(Resume, ServiceThatAnswersRangesWithTheWholeTrackStillEndsWithAWholeFile) {
  service().set_ignore_ranges(true);
  service().set_fault("/v4/audio/", make_fault(0, kLongLength / 2, 0, 1));
  make_store();
  const std::shared_ptr<AssetReader> deck =
      store().open(kLongTrack, events_.notification(kLongTrack));
  ASSERT_NE(deck, nullptr);

  const auto end = end_of_load(kLongTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_TRUE(only_progress_then_complete(kLongTrack));
  EXPECT_TRUE(file_is_track(kLongTrack));
  EXPECT_EQ(size_of(kLongTrack), std::to_string(kLongLength));
  EXPECT_TRUE(same_bytes(read_all(*deck, 0, static_cast<int32_t>(kLongLength)),
                         DevService::audio_bytes(kLongTrack, 0, kLongLength)));
}

TEST_F(Resume, TrackChangedWhileTheDownloadWaitedStartsOver) {
  // A track of this suite alone: the new version stays with the service for the rest of it.
  const int64_t id = StoreFixture::kTrack + 7;
  const int64_t length = DevService::audio_length(id);
  service().set_fault("/v4/audio/", make_fault(0, length * 4 / 10, 0, 1));
  make_store();
  const std::shared_ptr<AssetReader> deck = store().open(id, events_.notification(id));
  ASSERT_NE(deck, nullptr);
  // The cut came and the resume waits for its pause: then the service replaces the audio.
  ASSERT_TRUE(waiting_to_resume());
  const int version = service().change_audio(id);

  const auto end = end_of_load(id);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_TRUE(file_is_track(id, version));
  EXPECT_TRUE(same_bytes(read_all(*deck, 0, static_cast<int32_t>(length)),
                         DevService::audio_bytes(id, 0, length, version)));
  const std::vector<std::string> ranges = audio_ranges(service());
  ASSERT_EQ(ranges.size(), 2u) << "the resume's whole answer of the new version is used";
  EXPECT_NE(ranges[1], "");
}

TEST_F(Resume, LocationThatNoLongerAnswersGetsANewOneOnce) {
  const std::shared_ptr<AssetReader> deck = open_long_track_cut_at_40_percent();
  ASSERT_NE(deck, nullptr);
  service().set_fault("/v4/audio/", make_fault(403, -1, 0, 1));

  const auto end = end_of_load(kLongTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_TRUE(only_progress_then_complete(kLongTrack));
  EXPECT_TRUE(file_is_track(kLongTrack));
  EXPECT_EQ(location_requests(service(), kLongTrack), 2);
  const std::vector<std::string> ranges = audio_ranges(service());
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[1], ranges[2]) << "the new location resumes from the same block";
  EXPECT_LE(sent_in_test(kLongTrack), kLongLength + 2048);
}

TEST_F(Resume, LocationThatStillRefusesAfterANewOneFailsTheLoad) {
  const std::shared_ptr<AssetReader> deck = open_long_track_cut_at_40_percent();
  ASSERT_NE(deck, nullptr);
  service().set_fault("/v4/audio/", make_fault(410));

  const auto end = end_of_load(kLongTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 11);
  EXPECT_EQ(location_requests(service(), kLongTrack), 2);
  EXPECT_FALSE(file_exists(kLongTrack));
  EXPECT_EQ(size_of(kLongTrack), "NULL");
}

// Closing the last deck while the download waits to resume cancels the load at once: the pause
// does not wait for its time, and no fetch goes out after it.
TEST_F(Resume, CloseDuringThePauseEndsTheLoadWithoutWaiting) {
  service().set_fault("/v4/audio/", make_fault(0, kLongLength / 2, 0, 1));
  make_store();
  const std::shared_ptr<AssetReader> deck =
      store().open(kLongTrack, events_.notification(kLongTrack));
  ASSERT_NE(deck, nullptr);
  ASSERT_TRUE(waiting_to_resume());
  ASSERT_TRUE(store().close(deck->handle()));
  EXPECT_EQ(store().open_asset_count(), 0u);
  EXPECT_TRUE(clock().settle(0)) << "the pause still waits";
  EXPECT_EQ(clock().sleepers(), 0);
  EXPECT_EQ(audio_ranges(service()).size(), 1u) << "a fetch went out after the close";
  EXPECT_FALSE(file_exists(kLongTrack));
  EXPECT_TRUE(log_.contains(fmt::format("info Download cancelled of asset {}", kLongTrack)));
}

// Services that never let a load complete: the load ends with 11 within its budget, and the
// test prints what it cost.
class EveryLoadEnds : public RangeDownload {
 protected:
  void print_cost(int64_t id, std::chrono::steady_clock::time_point start) {
    std::printf("[cost] %s: %zu audio requests, %lld bytes sent, %lld ms\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                audio_ranges(service()).size(),
                static_cast<long long>(service().audio_bytes_sent(id)),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
  }
};

TEST_F(EveryLoadEnds, ServiceThatCutsEveryAnswerAtOneByteAndIgnoresRanges) {
  drive_clock();
  const int64_t id = StoreFixture::kTrack + 11;
  const int64_t length = DevService::audio_length(id);
  service().set_ignore_ranges(true);
  service().set_fault("/v4/audio/", make_fault(0, length * 4 / 10));
  make_store();
  const auto start = std::chrono::steady_clock::now();
  const std::shared_ptr<AssetReader> deck = store().open(id, events_.notification(id));
  ASSERT_NE(deck, nullptr);
  const auto end = end_of_load(id);
  print_cost(id, start);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 11);
  EXPECT_LE(audio_ranges(service()).size(), 8u);
  EXPECT_LE(service().audio_bytes_sent(id), 5 * length);
  EXPECT_FALSE(file_exists(id));
}

// 500 bytes a second: every fetch fails by the request layer's stall rule after 20 s with a few
// new blocks, and the load's own window, across its fetches, ends it there.
TEST_F(EveryLoadEnds, TrickleFailsByTheStallRuleOfTheLoad) {
  const int64_t id = StoreFixture::kTrack + 12;
  service().set_fault("/v4/audio/", make_drip_fault(2));
  make_store();
  const auto start = std::chrono::steady_clock::now();
  const std::shared_ptr<AssetReader> deck = store().open(id, events_.notification(id));
  ASSERT_NE(deck, nullptr);
  const auto end = events_.wait_for_end(id);
  print_cost(id, start);
  service().clear_faults();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 11);
  EXPECT_EQ(audio_ranges(service()).size(), 1u) << "a stalled load was resumed";
}

}  // namespace
}  // namespace crateway::testing
