// How loads end when the service refuses, answers something unusable or breaks off: the code the
// host is told, the message logged, and what is left behind (nothing: no stored file, no cache
// entry, and a track row only when the location answer was good).
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/api_request.h"
#include "store_fixture.h"
#include "support/service_faults.h"

namespace crateway::testing {
namespace {

using devservice::DevService;
using devservice::Fault;

std::string location_path(int64_t id) {
  return fmt::format("/v4/catalog/tracks/{}/download/", id);
}

Fault answer_with(int status, std::string body) {
  Fault fault = make_fault(status);
  fault.body = std::move(body);
  return fault;
}

struct OutcomeCase {
  const char* name;
  int64_t id;
  std::function<void(DevService&, int64_t)> arrange;
  int32_t code;
  std::string message;
  bool row_saved;
};

class LoadOutcome : public StoreFixture, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(LoadOutcome, EndsWithItsCodeAndLeavesNoStoredTrack) {
  const OutcomeCase& outcome = GetParam();
  const int64_t id = outcome.id;
  outcome.arrange(service(), id);
  make_store();

  const std::shared_ptr<AssetReader> reader = store().open(id, events_.notification(id));
  ASSERT_NE(reader, nullptr);
  const auto end = events_.wait_for_end(id);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, outcome.code);
  EXPECT_EQ(end->total, 0);
  EXPECT_EQ(end->available, 0);
  EXPECT_EQ(end->reader, reader->handle());
  EXPECT_TRUE(
      log_.contains(fmt::format("error Download error of asset {}: {}", id, outcome.message)))
      << fmt::format("{}", fmt::join(log_.lines(), "\n"));
  EXPECT_FALSE(store().is_cached(id));
  EXPECT_FALSE(in_table("track_cache", id));
  EXPECT_FALSE(file_exists(id));
  EXPECT_EQ(in_table("tracks", id), outcome.row_saved);
  if (outcome.row_saved) {
    EXPECT_EQ(size_of(id), "NULL");
  }

  // While the failed asset stays open, a new reader is told its failure at once.
  service().set_refuse_connections(false);
  service().clear_faults();
  const size_t seen = events_.size();
  const std::shared_ptr<AssetReader> again = store().open(id, events_.notification(id));
  ASSERT_NE(again, nullptr);
  const auto told = events_.wait_for_end(id, seen);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->code, outcome.code);
  EXPECT_EQ(told->reader, again->handle());
  EXPECT_EQ(store().open_asset_count(), 1U);
}

const OutcomeCase kOutcomes[] = {
    {"UnknownTrack", 5, [](DevService&, int64_t) {}, 10, "Unknown track", false},
    {"ServerError", StoreFixture::kTrack,
     [](DevService& service, int64_t id) { service.set_fault(location_path(id), make_fault(500)); },
     11, "Download error 500", false},
    {"AnswerWithoutLocation", StoreFixture::kTrack,
     [](DevService& service, int64_t id) {
       service.set_fault(location_path(id),
                         answer_with(200, R"({"length_ms":1000,"stream_quality":"hq"})"));
     },
     11, "Failed to get download URL", false},
    {"AnswerThatIsNotJson", StoreFixture::kTrack,
     [](DevService& service, int64_t id) {
       service.set_fault(location_path(id), answer_with(200, "<html>busy</html>"));
     },
     11, "Failed to parse asset's json data", false},
    {"AnswerWithoutLength", StoreFixture::kTrack,
     [](DevService& service, int64_t id) {
       service.set_fault(location_path(id),
                         answer_with(200, R"({"location":"https://127.0.0.1:1/x",)"
                                          R"("stream_quality":"hq"})"));
     },
     11, "Failed to save asset's json data", false},
    // Cut before a whole block arrived: there is nothing to resume from.
    {"BodyCutBeforeItsFirstBlock", StoreFixture::kTrack,
     [](DevService& service, int64_t id) {
       service.set_fault(fmt::format("/v4/audio/{}", id), make_fault(0, 1000));
     },
     11, "Download error", true},
    {"ServiceUnreachable", StoreFixture::kTrack,
     [](DevService& service, int64_t) { service.set_refuse_connections(true); }, 4,
     "Can't connect to server", false},
};

INSTANTIATE_TEST_SUITE_P(Store, LoadOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

class LoadBreakOff : public StoreFixture {};

// The service goes away for good in the middle of a download: each resume meets a refused
// connection, after pauses of 0.5, 1, 2 and 4 s, and only then is the load a failure.
TEST_F(LoadBreakOff, ConnectionDroppedForGoodFailsOnceResumesAreOverAndRemovesTheFile) {
  drive_clock();
  service().set_audio_rate(400'000);
  make_store();
  const std::shared_ptr<AssetReader> reader = store().open(kTrack, events_.notification(kTrack));
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(events_.wait_for([](const TrackEvent& event) { return event.code == 1; }));
  // Progress must have reached a whole block, or there would be nothing to resume from.
  ASSERT_TRUE(events_.wait_for([](const TrackEvent& event) { return event.available > 0; }));
  service().set_refuse_connections(true);
  const auto ended = [this] {
    for (const TrackEvent& event : events_.events()) {
      if (event.code != 1) {
        return true;
      }
    }
    return false;
  };
  const uint64_t cut_at = clock().monotonic_ms();
  ASSERT_TRUE(drive_until(ended));
  EXPECT_GE(clock().monotonic_ms() - cut_at, 500u + 1000u + 2000u + 4000u)
      << "a failure while a resume was still possible";
  const auto end = events_.wait_for_end(kTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 11);
  EXPECT_TRUE(
      log_.contains(fmt::format("error Download error of asset {}: Download error", kTrack)));
  EXPECT_FALSE(file_exists(kTrack));
  EXPECT_EQ(size_of(kTrack), "NULL");
  EXPECT_FALSE(store().is_cached(kTrack));
}

// Answers 200 to a heartbeat of another device of the user, which then holds the user.
bool hold_user_with_other_device(networking& network) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    int32_t status = 0;
  } answer;
  ApiRequest heartbeat("/my/flow/heartbeat/");
  heartbeat.add_header("X-FLOW-DEVICE-ID", "another-deck");
  network.send(
      heartbeat,
      [](void* context, const ApiResponse& response) {
        if (response.status == 7) {
          return true;
        }
        auto& answer = *static_cast<Answer*>(context);
        const std::lock_guard<std::mutex> hold(answer.mutex);
        answer.status = response.status;
        answer.done.notify_all();
        return false;
      },
      &answer);
  std::unique_lock<std::mutex> hold(answer.mutex);
  answer.done.wait_for(hold, TrackEvents::kPatience, [&] { return answer.status != 0; });
  return answer.status == 200;
}

TEST_F(LoadBreakOff, AnotherDevicePlayingEndsTheLoadWithDeviceInUse) {
  // A user of its own, so that the hold does not reach the other tests.
  log_in_as(4711);
  ASSERT_TRUE(hold_user_with_other_device(*network_));
  make_store();
  ASSERT_NE(store().open(kTrack, events_.notification(kTrack)), nullptr);
  const auto end = events_.wait_for_end(kTrack);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 13);
  EXPECT_TRUE(log_.contains(
      fmt::format("error Download error of asset {}: Another device is in use", kTrack)));
}

}  // namespace
}  // namespace crateway::testing
