// Loads against a scripted service that misbehaves the way caches, proxies and truncated copies
// do: it cuts every answer at the same byte, ignores ranges, answers resumes with 416, gives
// every answer a new version, ends parts early, sends more than its Content-Range, encodes or
// wraps the audio, or announces a track too long to take. Every load ends (within a bounded
// number of requests and bytes, on the driven clock), keeps only bytes of one version, and a
// reader never sees the end of a track that has not arrived. Each test prints what the load
// cost: requests, bytes sent and driven time to its outcome.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/library_database.h"
#include "host_harness/temp_folder.h"
#include "store/asset_store.h"
#include "store/track_details.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/scripted_network.h"
#include "track_events.h"

namespace crateway::testing {
namespace {

constexpr int64_t kTrack = 7;
constexpr const char* kLocationPath = "/catalog/tracks/7/download/";
constexpr const char* kAudioUrl = "https://cdn.scripted.test/audio/7.mp3";
constexpr int32_t kLength = 1048576;
constexpr size_t kPiece = 65536;

const std::string kLocationAnswer =
    std::string(R"({"location":")") + kAudioUrl + R"(","length_ms":180000,"stream_quality":"hq"})";

// Bytes that differ from block to block and from version to version.
std::string audio(size_t offset, size_t length, int version = 0) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    const size_t at = offset + i;
    bytes[i] = static_cast<char>((at * 31 + at / 1024 + static_cast<size_t>(version) * 101) & 0xff);
  }
  return bytes;
}

std::string padded(const std::string& bytes) {
  return bytes + std::string((1024 - bytes.size() % 1024) % 1024, '\0');
}

std::vector<std::string> pieces_of(const std::string& body) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < body.size(); at += kPiece) {
    pieces.push_back(body.substr(at, kPiece));
  }
  return pieces;
}

std::string etag(int version) {
  return fmt::format("\"v{}\"", version);
}

// The whole track of that version, announced whole and cut after `sent` bytes.
ScriptedAnswer whole(int version, int32_t sent = kLength, NameValueList headers = {}) {
  ScriptedAnswer answer = ScriptedAnswer::stream(pieces_of(audio(0, sent, version)));
  answer.headers = std::move(headers);
  if (answer.headers.empty()) {
    answer.headers = {{"ETag", etag(version)}};
  }
  answer.announced = kLength;
  return answer;
}

// Bytes [first, last] of that version as a 206, with `body` as its body unless given.
ScriptedAnswer part(int64_t first, int64_t last, int version,
                    std::optional<std::string> body = std::nullopt, NameValueList extra = {}) {
  const std::string bytes =
      body ? *body
           : audio(static_cast<size_t>(first), static_cast<size_t>(last - first + 1), version);
  ScriptedAnswer answer = ScriptedAnswer::stream(pieces_of(bytes));
  answer.status = 206;
  answer.headers = {{"ETag", etag(version)},
                    {"Content-Range", fmt::format("bytes {}-{}/{}", first, last, kLength)}};
  answer.headers.insert(answer.headers.end(), extra.begin(), extra.end());
  answer.announced = static_cast<int32_t>(bytes.size());
  return answer;
}

// An audio request as the service sees it.
struct Asked {
  size_t index = 0;  // among the audio requests
  std::optional<int64_t> first;
  std::optional<int64_t> last;
  NameValueList headers;

  std::string header(const std::string& name) const {
    for (const auto& [header_name, value] : headers) {
      if (header_name == name) {
        return value;
      }
    }
    return "";
  }
};

Asked asked_of(const RecordedRequest& request, size_t index) {
  Asked asked;
  asked.index = index;
  asked.headers = request.headers;
  long long first = 0;
  long long last = 0;
  if (std::sscanf(asked.header("Range").c_str(), "bytes=%lld-%lld", &first, &last) == 2) {
    asked.first = first;
    asked.last = last;
  }
  return asked;
}

using Service = std::function<ScriptedAnswer(const Asked&)>;

// What a load cost until it ended (or the test gave up on it).
struct Cost {
  std::optional<TrackEvent> end;
  size_t requests = 0;  // audio requests
  int64_t bytes = 0;    // audio bytes the service sent
  uint64_t driven_ms = 0;
};

class MisbehavingService : public ::testing::Test {
 protected:
  static constexpr size_t kRequestCap = 120;

  MisbehavingService()
      : database_(log_.logger(), folder_.file("sqlite3.db"), folder_.file("backup.db"), 52428800),
        details_(folder_.file("tr"), log_.logger(), database_),
        store_(std::make_unique<AssetStore>(log_.logger(), network_, database_, folder_.file("tr"),
                                            details_.file_extension(), "scripted-device", 20, 16,
                                            20, details_)) {
    network_.set_authorization("Bearer store-token");
  }

  ~MisbehavingService() override {
    store_.reset();
    network_.cancel_all();
    network_.settle();
  }

  std::shared_ptr<AssetReader> open() {
    network_.script("GET", kLocationPath, ScriptedAnswer::ok(kLocationAnswer));
    std::shared_ptr<AssetReader> reader = store_->open(kTrack, events_.notification(kTrack));
    EXPECT_NE(reader, nullptr);
    return reader;
  }

  std::optional<TrackEvent> end() const {
    for (const TrackEvent& event : events_.events()) {
      if (event.code != 1) {
        return event;
      }
    }
    return std::nullopt;
  }

  // Answers every audio request with service(asked) and every new location request with the
  // same location, driving the clock through the pauses, until the load ends, kRequestCap
  // audio requests came or `until` holds.
  Cost serve(const Service& service, const std::function<bool()>& until = nullptr) {
    Cost cost;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(cost.end = end()) && cost.requests < kRequestCap &&
           std::chrono::steady_clock::now() < give_up && !(until && until())) {
      // Requests first: one that arrives in between is in neither list, and is answered with
      // the next turn.
      const std::vector<RecordedRequest> requests = network_.requests();
      const std::vector<size_t> waiting = network_.waiting();
      for (; seen_ < requests.size(); ++seen_) {
        if (std::find(waiting.begin(), waiting.end(), seen_) == waiting.end()) {
          continue;  // scripted, or ended by the load before the service saw it
        }
        if (!requests[seen_].fetch) {
          network_.answer(seen_, ScriptedAnswer::ok(kLocationAnswer));
          continue;
        }
        ++cost.requests;
        ScriptedAnswer answer = service(asked_of(requests[seen_], audio_requests_++));
        for (const std::string& piece : answer.blocks) {
          cost.bytes += static_cast<int64_t>(piece.size());
        }
        network_.answer(seen_, std::move(answer));
      }
      // The pause before a resume runs on the delivery thread: no settle() while it lasts.
      if (clock_->sleepers() > 0) {
        clock_->advance(250);
        cost.driven_ms += 250;
        clock_->settle(0, std::chrono::milliseconds(200));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::printf("[cost] %s: outcome %s, %zu audio requests, %lld bytes sent, %llu ms driven\n",
                name.c_str(), cost.end ? std::to_string(cost.end->code).c_str() : "none",
                cost.requests, static_cast<long long>(cost.bytes),
                static_cast<unsigned long long>(cost.driven_ms));
    return cost;
  }

  std::string file() const {
    return read_bytes(fmt::format("{}/{}.trk", folder_.file("tr"), kTrack));
  }

  size_t seen_ = 0;            // requests answered so far
  size_t audio_requests_ = 0;  // of them, audio requests
  ManualClockScope clock_;
  harness::TempFolder folder_{"crateway-misbehaving-service"};
  LogCapture log_;
  LibraryDatabase database_;
  TrackDetails details_;
  TrackEvents events_;
  ScriptedNetwork network_;
  std::unique_ptr<AssetStore> store_;
};

// A load the service never lets complete ends with 11 after a few requests, well within five
// times the track's bytes.
void expect_bounded_failure(const Cost& cost) {
  ASSERT_TRUE(cost.end) << "no outcome after " << cost.requests << " requests";
  EXPECT_EQ(cost.end->code, 11);
  EXPECT_LE(cost.requests, 12u);
  EXPECT_LE(cost.bytes, 5 * static_cast<int64_t>(kLength));
}

struct EndlessCase {
  const char* name;
  Service service;
};

class EndlessService : public MisbehavingService,
                       public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessService, LoadEndsWith11WithinItsBudget) {
  const std::shared_ptr<AssetReader> reader = open();
  expect_bounded_failure(serve(GetParam().service));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EndlessService,
    ::testing::Values(
        // Every answer is the whole track, cut at the same byte: no resume brings a new block.
        EndlessCase{"CutsEveryAnswerAtTheSameByteAndIgnoresRanges",
                    [](const Asked&) { return whole(0, 400000); }},
        EndlessCase{"AnswersEveryResumeWith416",
                    [](const Asked& asked) {
                      return asked.first ? ScriptedAnswer::http(416) : whole(0, 400000);
                    }},
        EndlessCase{
            "GivesEveryAnswerANewVersion",
            [](const Asked& asked) { return whole(static_cast<int>(asked.index), 400000); }},
        // A part that ends cleanly before it completes a block: a clean end, but no progress.
        EndlessCase{"EndsEveryPartCleanlyBeforeItCompletesABlock",
                    [](const Asked& asked) {
                      return asked.first ? part(*asked.first, *asked.first + 99, 0)
                                         : whole(0, 400000);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MisbehavingService, AnnouncedLengthBeyondTheAnswerLimitFailsAtOnce) {
  const std::shared_ptr<AssetReader> reader = open();
  const Cost cost = serve([](const Asked&) {
    ScriptedAnswer answer = whole(0, 200000);
    answer.announced = 1'000'000'000;
    return answer;
  });
  ASSERT_TRUE(cost.end);
  EXPECT_EQ(cost.end->code, 11);
  EXPECT_EQ(cost.requests, 1u);
}

// A resume that is answered in a form the track cannot be stored from: refused (it counts as
// an attempt), and the next resume that is answered properly completes the track.
struct RefusedCase {
  const char* name;
  std::function<ScriptedAnswer(int64_t first, int64_t last)> refused;
};

class RefusedAnswer : public MisbehavingService,
                      public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAnswer, IsNeverStoredAndTheTrackEndsWholeAndOfOneVersion) {
  const std::shared_ptr<AssetReader> reader = open();
  const Cost cost = serve([](const Asked& asked) {
    if (!asked.first) {
      return whole(0, 400000);
    }
    return asked.index == 1 ? GetParam().refused(*asked.first, *asked.last)
                            : part(*asked.first, *asked.last, 0);
  });
  ASSERT_TRUE(cost.end);
  EXPECT_EQ(cost.end->code, 0);
  EXPECT_TRUE(file() == padded(audio(0, kLength))) << "the file holds bytes of no version";
  EXPECT_LE(cost.requests, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedAnswer,
    ::testing::Values(
        RefusedCase{"GzipEncoded",
                    [](int64_t first, int64_t last) {
                      return part(first, last, 0,
                                  std::string(static_cast<size_t>(last - first + 1), '\x1f'),
                                  {{"Content-Encoding", "gzip"}});
                    }},
        RefusedCase{"MultipartByteranges",
                    [](int64_t first, int64_t last) {
                      return part(first, last, 0,
                                  "--b\r\nContent-Range: bytes 1-2/3\r\n\r\n" +
                                      std::string(static_cast<size_t>(last - first), 'x'),
                                  {{"Content-Type", "multipart/byteranges; boundary=b"}});
                    }},
        // The same version's validator with another length: not the track, whatever it is.
        RefusedCase{"WholeAnswerOfAnotherLengthWithTheSameValidator",
                    [](int64_t, int64_t) {
                      ScriptedAnswer answer = whole(0, 300000);
                      answer.announced = 300000;
                      return answer;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MisbehavingService, BytesPastTheContentRangeAreNotStoredAndTheTransferEnds) {
  const std::shared_ptr<AssetReader> reader = open();
  const Cost cost = serve([](const Asked& asked) {
    if (!asked.first) {
      return whole(0, 400000);
    }
    if (asked.index == 1) {
      // Says it brings 10 blocks and runs on with bytes of nothing at all.
      const int64_t last = *asked.first + 10 * 1024 - 1;
      std::string body = audio(static_cast<size_t>(*asked.first), 10 * 1024);
      body += std::string(static_cast<size_t>(*asked.last - last), '\xee');
      ScriptedAnswer answer = part(*asked.first, last, 0, body);
      return answer;
    }
    return part(*asked.first, *asked.last, 0);
  });
  ASSERT_TRUE(cost.end);
  EXPECT_EQ(cost.end->code, 0);
  EXPECT_TRUE(file() == padded(audio(0, kLength))) << "bytes past the Content-Range were stored";
}

TEST_F(MisbehavingService, PartOfAnotherVersionStartsOverInsteadOfBeingSpliced) {
  const std::shared_ptr<AssetReader> reader = open();
  const Cost cost = serve([](const Asked& asked) {
    if (!asked.first) {
      return whole(asked.index == 0 ? 0 : 1, asked.index == 0 ? 400000 : kLength);
    }
    return part(*asked.first, *asked.last, 1);
  });
  ASSERT_TRUE(cost.end);
  EXPECT_EQ(cost.end->code, 0);
  EXPECT_TRUE(file() == padded(audio(0, kLength, 1))) << "two versions spliced in one file";
}

TEST_F(MisbehavingService, ResumeAsksForIdentityAndNeverSendsAWeakETagAsIfRange) {
  const std::shared_ptr<AssetReader> reader = open();
  std::vector<Asked> asked_for;
  const Cost cost = serve([&](const Asked& asked) {
    asked_for.push_back(asked);
    const NameValueList validators = {{"ETag", "W/\"weak-1\""},
                                      {"Last-Modified", "Wed, 30 Dec 2026 10:00:00 GMT"}};
    if (!asked.first) {
      return whole(0, 400000, validators);
    }
    ScriptedAnswer answer = part(*asked.first, *asked.last, 0);
    answer.headers = validators;
    answer.headers.emplace_back("Content-Range",
                                fmt::format("bytes {}-{}/{}", *asked.first, *asked.last, kLength));
    return answer;
  });
  ASSERT_TRUE(cost.end);
  EXPECT_EQ(cost.end->code, 0);
  ASSERT_EQ(asked_for.size(), 2u);
  for (const Asked& asked : asked_for) {
    EXPECT_EQ(asked.header("Accept-Encoding"), "identity");
  }
  EXPECT_EQ(asked_for[1].header("If-Range"), "Wed, 30 Dec 2026 10:00:00 GMT");
}

// A start-over drops the stored version: a reader that read it before neither gets its bytes
// again (from its block cache) nor hears of an end while the new version has yet to arrive.
TEST_F(MisbehavingService, ReaderAfterAStartOverReadsOnlyTheNewVersionAndSeesNoEnd) {
  const std::shared_ptr<AssetReader> reader = open();
  uint8_t before[100] = {};
  uint8_t end_flag = 0;
  // The first version arrives in part and is cut; the reader reads from its start.
  serve([](const Asked&) { return whole(0, 400000); },
        [&] { return clock_->sleepers() > 0 || network_.requests().size() > 2; });
  ASSERT_EQ(reader->read(before, 1000, 100, &end_flag), 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(before), 100), audio(1000, 100, 0));

  // The resume finds the track shorter than it was (416): the download starts over, and the
  // bytes of the new version wait, held, at the start of its answer.
  bool held = false;
  serve(
      [&](const Asked& asked) {
        if (asked.first) {
          return ScriptedAnswer::http(416);
        }
        held = true;
        return whole(1).held(0);
      },
      [&] { return held && network_.waiting().size() == 1; });
  ASSERT_TRUE(held);
  uint8_t during[100] = {};
  end_flag = 0;
  EXPECT_EQ(reader->read(during, 1000, 100, &end_flag), -2);
  EXPECT_EQ(end_flag, 0) << "a deck would stop at the end of a track that has not arrived";

  network_.release(network_.waiting().front());
  ASSERT_TRUE(network_.settle());
  const std::optional<TrackEvent> ended = end();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0);
  uint8_t after[100] = {};
  end_flag = 0;
  ASSERT_EQ(reader->read(after, 1000, 100, &end_flag), 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after), 100), audio(1000, 100, 1))
      << "the reader served bytes of the dropped version";
}

// While a new location is on its way, a second fetch that finds the old one gone waits for it
// instead of failing the load: a priority range and the main fetch both meet 403.
TEST_F(MisbehavingService, SecondFetchThatFindsTheLocationGoneWaitsForTheNewOne) {
  const std::shared_ptr<AssetReader> reader = open();
  const Service service = [](const Asked& asked) {
    switch (asked.index) {
      case 0:
        return whole(0, 400000).held(1);
      case 1: {
        // The priority range brings two pieces and is cut.
        ScriptedAnswer answer = part(*asked.first, *asked.last, 0);
        answer.blocks.resize(2);
        return answer;
      }
      case 2:
      case 3:
        return ScriptedAnswer::http(403);
      default:
        return part(*asked.first, *asked.last, 0);
    }
  };
  serve(service, [&] { return audio_requests_ >= 1; });
  ASSERT_TRUE(events_.wait_for([](const TrackEvent& event) { return event.code == 1; }));
  uint8_t buffer[16];
  uint8_t end_flag = 0;
  EXPECT_EQ(reader->read(buffer, 600000, 16, &end_flag), -2);  // the deck jumps there
  ASSERT_EQ(network_.waiting().size(), 1u);
  network_.release(network_.waiting().front());
  const Cost cost = serve(service);
  ASSERT_TRUE(cost.end);
  EXPECT_EQ(cost.end->code, 0);
  EXPECT_TRUE(file() == padded(audio(0, kLength)));
  const std::vector<std::string> targets = network_.targets();
  const std::string location = std::string("GET ") + kLocationPath;
  EXPECT_EQ(
      std::count_if(targets.begin(), targets.end(),
                    [&](const std::string& target) { return target.rfind(location, 0) == 0; }),
      2)
      << "one new location serves both fetches";
}

}  // namespace
}  // namespace crateway::testing
