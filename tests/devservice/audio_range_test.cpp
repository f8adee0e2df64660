// Checks the audio endpoint's byte ranges as a client that resumes or jumps ahead relies on
// them: 206 with Content-Range for one range, 416 beyond the end, validators (ETag,
// Last-Modified) that If-Range compares and that change with the track's audio, the switch that
// makes the service ignore ranges, the count of audio bytes sent, and the faults on range
// answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devservice/dev_service.h"
#include "https_client.h"
#include "service_fixture.h"

namespace crateway::devservice {
namespace {

constexpr int64_t kTrack = kFirstCatalogTrack + 5;

// Requests the audio of one track and computes the expected bytes through the static functions of
// DevService, so the tests can compare full contents without stored files.
class AudioRangeTest : public DevServiceTest {
 protected:
  void SetUp() override {
    DevServiceTest::SetUp();
    length_ = DevService::audio_length(kTrack);
    // The offsets used below need a track of this size, above all the request for its last 100,000
    // bytes. A fatal failure in SetUp keeps the test body from running.
    ASSERT_GT(length_, 100'000);
  }

  // Each entry is a complete header line, name and value. With none, the request is for the whole
  // track.
  Answer audio(std::vector<std::string> headers = {}) {
    return get("/audio/" + std::to_string(kTrack), std::move(headers));
  }
  // The version says which audio is meant: 0 before any change_audio call, 1 after the first.
  std::string bytes(int64_t first, int64_t count, int version = 0) const {
    return DevService::audio_bytes(kTrack, first, count, version);
  }
  // Both positions are inclusive, so 100 and 199 describe 100 bytes.
  std::string content_range(int64_t first, int64_t last) const {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(length_);
  }
  // The audio bytes sent for kTrack once the count reached `expected` or two seconds passed:
  // the service counts a write when it returns, which may be a moment after the client has its
  // bytes.
  int64_t sent_once_counted(int64_t expected) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (service_->audio_bytes_sent(kTrack) < expected &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reads the count again even when the time is up, so that a failed comparison shows the real
    // number. A count beyond the expected one also ends the loop and is caught by the caller's
    // equality check.
    return service_->audio_bytes_sent(kTrack);
  }

  int64_t length_ = 0;
};

// A Range header and what it gets: the status, the part of the track (first byte and count)
// and, for 206 and 416, the Content-Range.
struct RangeCase {
  const char* name;
  // The fields are functions because the table is built before SetUp has found the track's length.
  // Lambdas without captures convert to these pointers.
  std::string (*range)(int64_t length);
  long status;
  // This and count are null in the 416 rows, which have no bytes to describe.
  int64_t (*first)(int64_t length);
  int64_t (*count)(int64_t length);
};

class AudioRangeTableTest : public AudioRangeTest,
                            public ::testing::WithParamInterface<RangeCase> {};

TEST_P(AudioRangeTableTest, AnswersTheRangeItWasAskedFor) {
  const RangeCase& example = GetParam();
  const Answer answer = audio({"Range: " + example.range(length_)});
  ASSERT_EQ(answer.status, example.status) << answer.body;
  EXPECT_EQ(answer.header("ETag").size(), 18u) << "a quoted tag of 16 hex digits";
  EXPECT_EQ(answer.header("Last-Modified"), "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
  // The 416 answer names only the total length, with a star in place of the range. The return is
  // required, since calling the null first or count below would crash.
  if (example.status == 416) {
    EXPECT_EQ(answer.header("Content-Range"), "bytes */" + std::to_string(length_));
    return;
  }
  const int64_t first = example.first(length_);
  const int64_t count = example.count(length_);
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(count));
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print the audio of both sides.
  EXPECT_TRUE(answer.body == bytes(first, count)) << "the bytes from " << first;
  if (example.status == 206) {
    // The last position is inclusive, hence the minus one: first 100 and count 100 end at 199.
    EXPECT_EQ(answer.header("Content-Range"), content_range(first, first + count - 1));
  } else {
    EXPECT_EQ(answer.header("Content-Range"), "");
  }
}

// The rows fall into three groups. A range that overlaps the track gives 206, cut to what exists.
// A well-formed range that selects no byte gives 416. Several ranges, or one with neither end, are
// ignored and give the whole track with 200.
INSTANTIATE_TEST_SUITE_P(
    Ranges, AudioRangeTableTest,
    ::testing::Values(
        RangeCase{"from_the_start", [](int64_t) { return std::string("bytes=0-"); }, 206,
                  [](int64_t) -> int64_t { return 0; }, [](int64_t length) { return length; }},
        RangeCase{"from_a_block", [](int64_t) { return std::string("bytes=1024-"); }, 206,
                  [](int64_t) -> int64_t { return 1024; },
                  [](int64_t length) { return length - 1024; }},
        RangeCase{"closed", [](int64_t) { return std::string("bytes=100-199"); }, 206,
                  [](int64_t) -> int64_t { return 100; }, [](int64_t) -> int64_t { return 100; }},
        RangeCase{"one_byte", [](int64_t) { return std::string("bytes=7-7"); }, 206,
                  [](int64_t) -> int64_t { return 7; }, [](int64_t) -> int64_t { return 1; }},
        RangeCase{
            "end_beyond_the_track",
            [](int64_t length) {
              // Asks past the end on purpose. For a length of 200,000 this is bytes=199990-200100,
              // and the answer holds the 10 bytes from 199990 to 199999.
              return "bytes=" + std::to_string(length - 10) + "-" + std::to_string(length + 100);
            },
            206, [](int64_t length) { return length - 10; }, [](int64_t) -> int64_t { return 10; }},
        RangeCase{"last_bytes", [](int64_t) { return std::string("bytes=-500"); }, 206,
                  [](int64_t length) { return length - 500; },
                  [](int64_t) -> int64_t { return 500; }},
        RangeCase{"more_last_bytes_than_the_track",
                  [](int64_t length) { return "bytes=-" + std::to_string(length + 1); }, 206,
                  [](int64_t) -> int64_t { return 0; }, [](int64_t length) { return length; }},
        RangeCase{"start_at_the_end",
                  [](int64_t length) { return "bytes=" + std::to_string(length) + "-"; }, 416,
                  nullptr, nullptr},
        RangeCase{"no_last_bytes", [](int64_t) { return std::string("bytes=-0"); }, 416, nullptr,
                  nullptr},
        RangeCase{"several_ranges", [](int64_t) { return std::string("bytes=0-1,5-6"); }, 200,
                  [](int64_t) -> int64_t { return 0; }, [](int64_t length) { return length; }},
        RangeCase{"neither_end", [](int64_t) { return std::string("bytes=-"); }, 200,
                  [](int64_t) -> int64_t { return 0; }, [](int64_t length) { return length; }}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

// When the validator matches, the range is honoured and length_ - 2048 bytes come back. Otherwise
// the range is dropped and the whole track is sent, so a client never joins parts of different
// audio.
TEST_F(AudioRangeTest, IfRangeKeepsTheRangeOnlyForTheCurrentAudio) {
  const Answer whole = audio();
  ASSERT_EQ(whole.status, 200);
  const std::string etag = whole.header("ETag");
  const std::string date = whole.header("Last-Modified");
  const std::string range = "Range: bytes=2048-";
  // If-Range needs a strong match, so the weak form of the very same tag must fail.
  const std::string weak = "W/" + etag;
  const std::string other = "\"0000000000000000\"";
  // The last row is a date later than the track's own. It still gives 200, which shows that dates
  // are compared for equality and not for being recent enough.
  for (const auto& [validator, status] :
       std::vector<std::pair<std::string, long>>{{etag, 206},
                                                 {date, 206},
                                                 {weak, 200},
                                                 {other, 200},
                                                 {"Tue, 02 Jan 2024 00:00:00 GMT", 200}}) {
    const Answer answer = audio({range, "If-Range: " + validator});
    EXPECT_EQ(answer.status, status) << validator;
    EXPECT_EQ(static_cast<int64_t>(answer.body.size()), status == 206 ? length_ - 2048 : length_)
        << validator;
  }
}

TEST_F(AudioRangeTest, ChangedAudioHasNewBytesAndValidators) {
  // Fetched before the change, because its tag and bytes serve as the outdated ones below.
  const Answer before = audio();
  EXPECT_EQ(service_->audio_version(kTrack), 0);
  EXPECT_EQ(service_->change_audio(kTrack), 1);
  EXPECT_EQ(service_->audio_version(kTrack), 1);
  EXPECT_EQ(service_->audio_version(kTrack + 1), 0) << "other tracks keep theirs";

  // A client holding 4096 old bytes asks for the rest. The old tag makes the service send
  // everything from byte 0, since the new tail would not fit the old start.
  const Answer after = audio({"Range: bytes=4096-", "If-Range: " + before.header("ETag")});
  ASSERT_EQ(after.status, 200) << "the old validator no longer holds: the whole new audio";
  EXPECT_NE(after.header("ETag"), before.header("ETag"));
  EXPECT_EQ(after.header("Last-Modified"), "Tue, 02 Jan 2024 00:00:00 GMT");
  EXPECT_TRUE(after.body == bytes(0, length_, 1));
  EXPECT_FALSE(after.body == before.body);
  // The bytes of version 0 can still be computed after the change, as the version is an argument
  // and not the service's current state.
  EXPECT_TRUE(before.body == bytes(0, length_));

  // With the new tag the same range works again and delivers bytes of version 1.
  const Answer resumed = audio({"Range: bytes=4096-", "If-Range: " + after.header("ETag")});
  EXPECT_EQ(resumed.status, 206);
  EXPECT_TRUE(resumed.body == bytes(4096, length_ - 4096, 1));
}

// With the switch on, the answer neither offers ranges nor reports one, yet it still has an ETag.
// Switching it off takes effect with the next request.
TEST_F(AudioRangeTest, IgnoringRangesAnswersTheWholeTrack) {
  service_->set_ignore_ranges(true);
  const Answer answer = audio({"Range: bytes=1024-2047"});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Accept-Ranges"), "");
  EXPECT_EQ(answer.header("Content-Range"), "");
  EXPECT_NE(answer.header("ETag"), "");
  EXPECT_TRUE(answer.body == bytes(0, length_));

  service_->set_ignore_ranges(false);
  EXPECT_EQ(audio({"Range: bytes=1024-2047"}).status, 206);
}

// The headers describe the whole track despite the Range line, and no audio byte is counted
// because a HEAD answer has no body.
TEST_F(AudioRangeTest, HeadIgnoresTheRange) {
  const Answer answer =
      fetch(service_->ca_file(),
            {url("/audio/" + std::to_string(kTrack)), {"Range: bytes=0-9"}, {}, 30000, true});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(length_));
  EXPECT_EQ(service_->audio_bytes_sent(kTrack), 0);
}

// The count adds up over requests, which is why each expectation builds on the one before: the
// length, then 100 more, then 5000 more. Waiting after each step keeps a late write from blurring
// the next.
TEST_F(AudioRangeTest, CountsTheAudioBytesThatLeftPerTrack) {
  audio();
  EXPECT_EQ(sent_once_counted(length_), length_);
  audio({"Range: bytes=100-199"});
  EXPECT_EQ(sent_once_counted(length_ + 100), length_ + 100);

  Fault cut;
  cut.close_after = 5000;
  // Limits the cut to one request, so that later ones are answered normally.
  cut.remaining = 1;
  service_->set_fault("/v4/audio/", cut);
  EXPECT_NE(audio().transport, CURLE_OK);
  EXPECT_EQ(sent_once_counted(length_ + 100 + 5000), length_ + 100 + 5000);
  EXPECT_EQ(service_->audio_bytes_sent(kTrack + 1), 0);
  get("/_test/bytes/1000");
  EXPECT_EQ(service_->audio_bytes_sent(kTestBytesSeed), 0) << "only the audio endpoint counts";
}

// The cut is measured from the start of the range, not of the track: 3000 bytes from 10240 means
// that 10239 + 3000 = 13239 is the last one received.
TEST_F(AudioRangeTest, CutFaultCountsTheBytesOfTheRange) {
  Fault cut;
  cut.close_after = 3000;
  cut.remaining = 1;
  service_->set_fault("/v4/audio/", cut);
  const Answer answer = audio({"Range: bytes=10240-"});
  EXPECT_NE(answer.transport, CURLE_OK);
  EXPECT_EQ(answer.status, 206);
  // The header still promises the full remainder, so the early close shows up as a transport error
  // although the status had already arrived as 206.
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(length_ - 10240));
  EXPECT_TRUE(answer.body == bytes(10240, 3000));
  EXPECT_EQ(sent_once_counted(3000), 3000);
}

// The service holds the connection open after 2048 bytes, so the client's short time limit of 300
// has to end the fetch. That is why a timeout is expected here and not a broken transfer.
TEST_F(AudioRangeTest, StallHoldsTheRestOfTheRangeUntilTheClientLeaves) {
  Fault stall;
  stall.stall_after = 2048;
  service_->set_fault("/v4/audio/", stall);
  const Answer answer =
      fetch(service_->ca_file(),
            {url("/audio/" + std::to_string(kTrack)), {"Range: bytes=4096-"}, {}, 300});
  EXPECT_EQ(answer.transport, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(answer.status, 206);
  EXPECT_TRUE(answer.body == bytes(4096, 2048));
  EXPECT_EQ(sent_once_counted(2048), 2048);
}

// Slowing an answer may change its timing but not its content: both the dripped and the paced
// range must arrive complete.
TEST_F(AudioRangeTest, DripAndPaceLetTheWholeRangeOut) {
  Fault drip;
  drip.drip_interval_ms = 1;
  drip.remaining = 1;
  service_->set_fault("/v4/audio/", drip);
  const Answer dripped = audio({"Range: bytes=5000-5049"});
  EXPECT_EQ(dripped.status, 206);
  EXPECT_TRUE(dripped.body == bytes(5000, 50));

  service_->set_audio_rate(1'000'000);
  // A range without a first position counts from the end, so the expected bytes start at length_ -
  // 100'000.
  const Answer paced = audio({"Range: bytes=-100000"});
  EXPECT_EQ(paced.status, 206);
  EXPECT_TRUE(paced.body == bytes(length_ - 100'000, 100'000));
}

// Four ranges starting at 0, 1024, 2048 and 3072 go through one KeptClient. The service must have
// accepted a single connection that carried all four requests, so no other client may be used in
// this test.
TEST_F(AudioRangeTest, RangesOfOneClientShareItsConnection) {
  KeptClient client(service_->ca_file());
  const std::string path = url("/audio/" + std::to_string(kTrack));
  for (int64_t first = 0; first < 4 * 1024; first += 1024) {
    const Answer answer = client.fetch(
        {path, {"Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + 1023)}});
    EXPECT_EQ(answer.status, 206);
    EXPECT_TRUE(answer.body == bytes(first, 1024)) << first;
  }
  const std::vector<AcceptedConnection> connections = service_->connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].requests, 4);
}

}  // namespace
}  // namespace crateway::devservice
