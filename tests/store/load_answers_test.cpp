// Track loads against scripted answers: how each location answer and each download ends the
// load (once), what the requests carry, the progress that scripted blocks give the host with
// the readable count 32 KiB behind, the final length check, the resume of a cut answer, and
// cancellation at a moment the test chooses. The live-service suites (load_outcome_test,
// asset_reading_test, asset_store_test) run the same loads over TLS with real timing.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/library_database.h"
#include "host_harness/temp_folder.h"
#include "net/transport_code.h"
#include "os/files.h"
#include "store/asset_store.h"
#include "store/track_details.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/scripted_network.h"
#include "track_events.h"

namespace crateway::testing {
namespace {

// Runs a real AssetStore, with its database and track folder in a temporary directory, against a
// ScriptedNetwork that plays the service. A test scripts the location answer and usually the audio
// answer, opens the track, and lets the network settle. It then compares the recorded
// notifications, requests, log lines, track file and database row with what that script should
// lead to. Scripts go in before open(), because open() sets the load going. Held answers stop a
// transfer at a chosen block, so a test can read, cancel or destroy the store at that moment.
constexpr int64_t kTrack = 5;
constexpr const char* kDeviceId = "scripted-store-device";
// The 5 here and in kAudioUrl is kTrack written out, so the three change together. The store adds
// a query to this path, and the script still matches the request.
constexpr const char* kLocationPath = "/catalog/tracks/5/download/";
constexpr const char* kAudioUrl = "https://cdn.scripted.test/audio/5.mp3";
// The distance the tests expect between the bytes received and the bytes a reader may have while a
// download runs. It no longer applies once the load has completed.
constexpr int32_t kLag = 32768;

// kOutcomes and the CancelCase values copy this string. Namespace-scope objects in one source file
// are initialised from top to bottom, so it has to stay above kOutcomes.
const std::string kLocationAnswer =
    std::string(R"({"location":")") + kAudioUrl + R"(","length_ms":180000,"stream_quality":"hq"})";

// Bytes that differ from block to block, so a misplaced block shows.
std::string audio(size_t length, size_t offset = 0) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    const size_t at = offset + i;
    // at * 31 alone repeats every 256 bytes, which would make all 1024-byte blocks equal. Adding
    // at / 1024 shifts each block by one: byte 0 is 0 and byte 1024 is 1. The value depends only
    // on the absolute position, so audio(n, offset) equals that slice of the whole track.
    bytes[i] = static_cast<char>((at * 31 + at / 1024) & 0xff);
  }
  return bytes;
}

// The body cut into blocks of the given sizes.
std::vector<std::string> blocks_of(const std::vector<size_t>& sizes) {
  std::vector<std::string> blocks;
  size_t offset = 0;
  for (const size_t size : sizes) {
    // Each block continues where the last one ended: sizes {30000, 20000} give audio(30000, 0) and
    // audio(20000, 30000). Joined, they equal audio(50000).
    blocks.push_back(audio(size, offset));
    offset += size;
  }
  return blocks;
}

std::string joined(const std::vector<std::string>& blocks) {
  std::string body;
  for (const std::string& block : blocks) {
    body += block;
  }
  return body;
}

class LoadAnswers : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not in the order listed here. The log and
  // folder must therefore be declared above the database, and the network, database and details
  // above the store that receives them. The details and the store are given the same "tr" folder,
  // which track_path() also uses.
  LoadAnswers()
      : database_(log_.logger(), folder_.file("sqlite3.db"), folder_.file("backup.db"), 52428800),
        details_(folder_.file("tr"), log_.logger(), database_),
        store_(std::make_unique<AssetStore>(log_.logger(), network_, database_, folder_.file("tr"),
                                            details_.file_extension(), kDeviceId, 20, 16, 20,
                                            details_)) {
    network_.set_authorization("Bearer store-token");
  }

  // Uses EXPECT_NE because gtest's ASSERT macros only work in functions that return void. A null
  // reader is recorded as a failure but still handed back to the caller.
  std::shared_ptr<AssetReader> open() {
    std::shared_ptr<AssetReader> reader = store_->open(kTrack, events_.notification(kTrack));
    EXPECT_NE(reader, nullptr);
    return reader;
  }

  // How the loads ended for the host: every notification but progress.
  std::vector<TrackEvent> ends() const {
    std::vector<TrackEvent> found;
    for (const TrackEvent& event : events_.events()) {
      // Code 1 is progress. Any other code counts as an end, 0 for a completed load as well as the
      // failures, so a test that expects one end also catches a load that reports two.
      if (event.code != 1) {
        found.push_back(event);
      }
    }
    return found;
  }

  std::vector<TrackEvent> progress() const {
    std::vector<TrackEvent> found;
    for (const TrackEvent& event : events_.events()) {
      if (event.code == 1) {
        found.push_back(event);
      }
    }
    return found;
  }

  // The .trk ending is spelled out here and has to agree with details_.file_extension(). If they
  // differed, the checks that no file was left behind would pass by looking at the wrong path.
  std::string track_path() const { return fmt::format("{}/{}.trk", folder_.file("tr"), kTrack); }

  // The first column of the first row, as text ("NULL" for a null value, "" for no row).
  std::string value_of(const std::string& sql) {
    // Declared before the query, so the statement is destroyed before the lock is released.
    const std::lock_guard<std::mutex> hold(database_.lock());
    SQLite::Statement query(database_.connection(), sql);
    if (!query.executeStep()) {
      return "";
    }
    return query.getColumn(0).isNull() ? "NULL" : query.getColumn(0).getString();
  }
  std::string stored_size() {
    return value_of(fmt::format("SELECT size FROM tracks WHERE id = {}", kTrack));
  }
  // A row whose size is null reads as "NULL" and counts as present. Only a missing row gives the
  // empty text.
  bool has_row() { return !stored_size().empty(); }

  harness::TempFolder folder_{"crateway-scripted-store"};
  LogCapture log_;
  LibraryDatabase database_;
  TrackDetails details_;
  TrackEvents events_;
  ScriptedNetwork network_;
  // Goes first: the loads it still runs end before the network and the database go.
  std::unique_ptr<AssetStore> store_;
};

// The status is replaced after stream() has built the answer, so the blocks and the announced
// length stay in place. With one block of 50000 and 90000 announced, the transfer fails 40000
// bytes short.
ScriptedAnswer broken_off(std::vector<std::string> blocks, int32_t announced) {
  ScriptedAnswer answer = ScriptedAnswer::stream(std::move(blocks)).with_announced(announced);
  answer.status = kTransportSocketError;
  return answer;
}

// An empty download means the load must end on the location answer. The test then scripts no audio
// and expects one request instead of two. row_saved is true where the location answer was good
// enough to store the track's row before the audio was asked for.
struct OutcomeCase {
  const char* name;
  ScriptedAnswer location;
  std::optional<ScriptedAnswer> download;
  int32_t code;
  std::string message;
  bool row_saved;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of OutcomeCase.
// Without it, a failing case would be shown as a dump of the object's bytes.
void PrintTo(const OutcomeCase& test, std::ostream* out) {
  *out << test.name;
}

// Many rows share code 11, and the logged message is what tells them apart. The 4 in
// BrokenAnswer's message is not the host code 4 that NoConnection ends with.
const OutcomeCase kOutcomes[] = {
    {"UnknownTrack", ScriptedAnswer::http(404), std::nullopt, 10, "Unknown track", false},
    {"AnotherDeviceInUse", ScriptedAnswer::http(409), std::nullopt, 13, "Another device is in use",
     false},
    {"ServerError", ScriptedAnswer::http(500), std::nullopt, 11, "Download error 500", false},
    // A load never refreshes the login: an expired token ends it like any other status.
    {"ExpiredToken", ScriptedAnswer::http(401), std::nullopt, 11, "Download error 401", false},
    {"NoConnection", ScriptedAnswer::transport(kTransportSocketError), std::nullopt, 4,
     "Can't connect to server", false},
    {"BrokenAnswer", ScriptedAnswer::transport(kTransportInvalidResponse), std::nullopt, 11,
     "Download error 4", false},
    {"AnswerNotJson", ScriptedAnswer::ok("<html>busy</html>"), std::nullopt, 11,
     "Failed to parse asset's json data", false},
    {"AnswerWithoutLocation", ScriptedAnswer::ok(R"({"length_ms":1000,"stream_quality":"hq"})"),
     std::nullopt, 11, "Failed to get download URL", false},
    {"LocationNotText",
     ScriptedAnswer::ok(R"({"location":5,"length_ms":1000,"stream_quality":"hq"})"), std::nullopt,
     11, "Failed to get download URL", false},
    {"AnswerWithoutLength",
     ScriptedAnswer::ok(std::string(R"({"location":")") + kAudioUrl +
                        R"(","stream_quality":"hq"})"),
     std::nullopt, 11, "Failed to save asset's json data", false},
    {"AudioNotFound", ScriptedAnswer::ok(kLocationAnswer), ScriptedAnswer::http(404), 11,
     "Download error", true},
    {"AudioBrokenOff", ScriptedAnswer::ok(kLocationAnswer), broken_off(blocks_of({50000}), 90000),
     11, "Download error", true},
};

class LoadOutcome : public LoadAnswers, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(LoadOutcome, EndsOnceWithItsCodeAndLeavesNoStoredTrack) {
  const OutcomeCase& test = GetParam();
  network_.script("GET", kLocationPath, test.location);
  if (test.download) {
    network_.script("GET", kAudioUrl, *test.download);
  }
  const std::shared_ptr<AssetReader> reader = open();
  ASSERT_TRUE(network_.settle());

  const std::vector<TrackEvent> ended = ends();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].code, test.code);
  // A failure reports zero for both counts even when audio had arrived, as in AudioBrokenOff with
  // its 50000 bytes.
  EXPECT_EQ(ended[0].total, 0);
  EXPECT_EQ(ended[0].available, 0);
  EXPECT_EQ(ended[0].reader, reader->handle());
  EXPECT_EQ(log_.count(fmt::format("error Download error of asset {}: {}", kTrack, test.message)),
            1u)
      << fmt::format("{}", fmt::join(log_.lines(), "\n"));
  EXPECT_EQ(network_.requests().size(), test.download ? 2u : 1u);
  EXPECT_FALSE(store_->is_cached(kTrack));
  EXPECT_FALSE(os::is_regular_file(track_path()));
  EXPECT_EQ(has_row(), test.row_saved);
  if (test.row_saved) {
    // The row comes from the location answer, and its size stays null until the whole track is
    // stored. A null size therefore marks a track that is known but not complete.
    EXPECT_EQ(stored_size(), "NULL");
  }

  // While it stays open, the failed asset tells a new reader its failure at once.
  const std::shared_ptr<AssetReader> again = open();
  // There is no settle() after the second open(), so the failure must have reached the new reader
  // by the time open() returned. The first entry is still the first reader's end.
  const std::vector<TrackEvent> told = ends();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].code, test.code);
  EXPECT_EQ(told[1].reader, again->handle());
  EXPECT_EQ(network_.requests().size(), test.download ? 2u : 1u) << "loaded again while failed";
}

INSTANTIATE_TEST_SUITE_P(Answers, LoadOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadAnswers, LocationRequestCarriesTheDeviceAndTheDownloadGoesToTheLocationAsGiven) {
  network_.script("GET", kLocationPath, ScriptedAnswer::ok(kLocationAnswer));
  network_.script("GET", kAudioUrl, ScriptedAnswer::stream(blocks_of({3000})));
  // The returned reader is dropped at once, yet the load is expected to run to its end. Letting go
  // of the pointer is not the same as store_->close() with its handle, which cancels.
  open();
  ASSERT_TRUE(network_.settle());
  const std::vector<RecordedRequest> requests = network_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].fetch);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/catalog/tracks/5/download/?meta=true");
  // The whole list is compared, so one extra header on the location request fails the test. The
  // authorization is recorded in a field of its own and is not part of this list.
  EXPECT_EQ(requests[0].headers, (NameValueList{{"X-FLOW-DEVICE-ID", kDeviceId}}));
  EXPECT_EQ(requests[0].authorization, std::string("Bearer store-token"));
  EXPECT_TRUE(requests[1].fetch);
  EXPECT_EQ(requests[1].target, kAudioUrl);
  EXPECT_EQ(requests[1].authorization, std::string("Bearer store-token"));
}

struct ProgressCase {
  const char* name;
  std::vector<size_t> blocks;
};

void PrintTo(const ProgressCase& test, std::ostream* out) {
  *out << test.name;
}

class DownloadProgress : public LoadAnswers, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(DownloadProgress, FollowsEveryBlockWithTheReadableCount32KiBBehind) {
  const std::vector<std::string> blocks = blocks_of(GetParam().blocks);
  const std::string body = joined(blocks);
  const auto total = static_cast<int32_t>(body.size());
  network_.script("GET", kLocationPath, ScriptedAnswer::ok(kLocationAnswer));
  network_.script("GET", kAudioUrl, ScriptedAnswer::stream(blocks));
  const std::shared_ptr<AssetReader> reader = open();
  ASSERT_TRUE(network_.settle());

  const std::vector<TrackEvent> seen = progress();
  // One notification is due for each block, including blocks that make nothing new readable.
  ASSERT_EQ(seen.size(), blocks.size());
  int32_t received = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    received += static_cast<int32_t>(blocks[i].size());
    EXPECT_EQ(seen[i].total, total) << "block " << i;
    // AroundTheLag receives 10000, 32768, 32769 and 72769 bytes in total, so the readable count
    // goes 0, 0, 1, 40001. Without the max, the first block would give -22768.
    EXPECT_EQ(seen[i].available, std::max(0, received - kLag)) << "block " << i;
    EXPECT_EQ(seen[i].reader, reader->handle());
  }
  const std::vector<TrackEvent> ended = ends();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].code, 0);
  EXPECT_EQ(ended[0].total, total);
  // Completion drops the lag: the last 32768 bytes become readable with this notification, not
  // with the last progress.
  EXPECT_EQ(ended[0].available, total);
  // Whole blocks of 1024 bytes: the track, then zero fill.
  const size_t filled = (body.size() + 1023) / 1024 * 1024;
  EXPECT_TRUE(read_bytes(track_path()) == body + std::string(filled - body.size(), '\0'));
  // The row keeps the track's own length, not the padded length of the file: 100000 for OneBlock,
  // whose file has 98 blocks, or 100352 bytes.
  EXPECT_EQ(stored_size(), std::to_string(total));
  EXPECT_TRUE(store_->is_cached(kTrack));
}

// TrackShorterThanTheLag totals 25000 bytes, so its progress stays at 0 readable until the end.
// ManySmallBlocks first shows readable bytes at its 33rd block, 33000 - 32768 = 232. Its vector is
// built with parentheses because braces would make a list of two blocks, 70 and 1000.
INSTANTIATE_TEST_SUITE_P(Blocks, DownloadProgress,
                         ::testing::Values(ProgressCase{"OneBlock", {100000}},
                                           ProgressCase{"AroundTheLag", {10000, 22768, 1, 40000}},
                                           ProgressCase{"TrackShorterThanTheLag", {5000, 20000}},
                                           ProgressCase{"ManySmallBlocks",
                                                        std::vector<size_t>(70, 1000)},
                                           ProgressCase{"LargestBlockThenABit", {1048576, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadAnswers, EveryReadableByteIsInTheFileWhileTheDownloadWaits) {
  const std::vector<std::string> blocks = blocks_of({40000, 40000, 20000});
  const std::string body = joined(blocks);
  network_.script("GET", kLocationPath, ScriptedAnswer::ok(kLocationAnswer));
  // Blocks 0 and 1 are delivered and block 2 waits, so the download stands still at 80000 of
  // 100000 bytes while the reader is tested.
  network_.script("GET", kAudioUrl, ScriptedAnswer::stream(blocks).held(/*before_block=*/2));
  const std::shared_ptr<AssetReader> reader = open();
  ASSERT_TRUE(network_.settle());

  // 80000 - 32768 = 47232 bytes.
  const int32_t readable = 80000 - kLag;
  EXPECT_EQ(reader->available(), readable);
  std::string bytes(static_cast<size_t>(readable), '\0');
  uint8_t end_flag = 0;
  EXPECT_EQ(reader->read(reinterpret_cast<uint8_t*>(bytes.data()), 0, readable, &end_flag),
            readable);
  EXPECT_TRUE(bytes == body.substr(0, static_cast<size_t>(readable)));
  // Position 47232 has arrived but lies within the lag, so it cannot be read yet. The return value
  // is the same as at the end of the track, and only the end flag, still 0 here, tells a reader to
  // try again later.
  EXPECT_EQ(reader->read(reinterpret_cast<uint8_t*>(bytes.data()), readable, 1, &end_flag),
            AssetReader::kNothingReadable);
  EXPECT_EQ(end_flag, 0);

  // Requests are numbered from 0 in the order they were made: 0 asked for the location, 1 is the
  // held download.
  network_.release(1);
  ASSERT_TRUE(network_.settle());
  std::string tail(20000, '\0');
  EXPECT_EQ(reader->read(reinterpret_cast<uint8_t*>(tail.data()), 80000, 20000, &end_flag), 20000);
  EXPECT_TRUE(tail == body.substr(80000));
  // Position 100000 is just past the last byte of a complete track, so this time the flag is set.
  EXPECT_EQ(reader->read(reinterpret_cast<uint8_t*>(tail.data()), 100000, 1, &end_flag),
            AssetReader::kNothingReadable);
  EXPECT_EQ(end_flag, 1);
}

// The service sends 50000 bytes in each case, and only the announced length differs.
struct LengthCase {
  const char* name;
  int32_t announced;
  int32_t code;
};

void PrintTo(const LengthCase& test, std::ostream* out) {
  *out << test.name;
}

class FinalLength : public LoadAnswers, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FinalLength, CompletesTheLoadOnlyWhenAllThatWasAnnouncedArrived) {
  const std::vector<std::string> blocks = blocks_of({30000, 20000});
  network_.script("GET", kLocationPath, ScriptedAnswer::ok(kLocationAnswer));
  network_.script("GET", kAudioUrl,
                  ScriptedAnswer::stream(blocks).with_announced(GetParam().announced));
  open();
  ASSERT_TRUE(network_.settle());
  const std::vector<TrackEvent> ended = ends();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].code, GetParam().code);
  EXPECT_EQ(os::is_regular_file(track_path()), GetParam().code == 0);
  // With 40000 announced, the row says 40000 although 50000 bytes were sent. A refused load leaves
  // the size null and, by the check above, no file.
  EXPECT_EQ(stored_size(),
            GetParam().code == 0 ? std::to_string(std::min(50000, GetParam().announced)) : "NULL");
}

// An answer that ends short of its Content-Length is resumed from the first block it did not
// bring whole, and the host never hears of the cut.
TEST_F(LoadAnswers, AnswerCutShortIsResumedFromItsFirstMissingBlock) {
  const std::vector<std::string> blocks = blocks_of({30000, 20000});
  network_.script("GET", kLocationPath, ScriptedAnswer::ok(kLocationAnswer));
  network_.script("GET", kAudioUrl, ScriptedAnswer::stream(blocks).with_announced(60000));
  open();
  // Index 2 is the third request, after the location and the first download. It has no scripted
  // answer, so it stays open until answer() below supplies one.
  const std::optional<RecordedRequest> resume = network_.wait_for_request(2);
  ASSERT_TRUE(resume.has_value());
  EXPECT_EQ(resume->target, kAudioUrl);
  // The 50000 bytes received hold 48 whole blocks of 1024, which end at 49152. The 848 bytes after
  // that belong to an unfinished block and are asked for again. The end of a range is inclusive,
  // hence 59999 for 60000 bytes.
  const NameValueList asked = {{"Accept-Encoding", "identity"}, {"Range", "bytes=49152-59999"}};
  EXPECT_EQ(resume->headers, asked);
  EXPECT_TRUE(ends().empty());

  // The remaining 10848 bytes, generated at their true offset so that they continue the pattern of
  // the first answer.
  ScriptedAnswer rest = ScriptedAnswer::stream({audio(60000 - 49152, 49152)});
  rest.status = 206;
  rest.headers = {{"Content-Range", "bytes 49152-59999/60000"}};
  network_.answer(2, std::move(rest));
  ASSERT_TRUE(network_.settle());
  const std::vector<TrackEvent> ended = ends();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].code, 0);
  EXPECT_EQ(stored_size(), "60000");
  // 60000 bytes need 59 blocks, or 60416 bytes, so the last 416 are zero fill.
  EXPECT_TRUE(read_bytes(track_path()) == audio(60000) + std::string(60416 - 60000, '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FinalLength,
    ::testing::Values(LengthCase{"AsAnnounced", 50000, 0},
                      // Bytes past the announced end are not the track's: they are left out.
                      LengthCase{"LongerThanAnnounced", 40000, 0},
                      // Without a Content-Length a cut answer looks like a whole one: refused.
                      LengthCase{"NothingAnnounced", 0, 11}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case holds one transfer, and that is the moment of cancellation. Where the location itself
// is held, no audio is ever requested, so there is no download to script.
struct CancelCase {
  const char* name;
  ScriptedAnswer location;
  std::optional<ScriptedAnswer> download;
  size_t requests;  // made by the load before and after its cancellation
};

void PrintTo(const CancelCase& test, std::ostream* out) {
  *out << test.name;
}

class CancelledLoad : public LoadAnswers, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledLoad, EndsOnceWhenTheLastReaderClosesAndItsTransferStops) {
  const CancelCase& test = GetParam();
  network_.script("GET", kLocationPath, test.location);
  if (test.download) {
    network_.script("GET", kAudioUrl, *test.download);
  }
  const std::shared_ptr<AssetReader> reader = open();
  ASSERT_TRUE(network_.settle());
  // settle() also returns while an answer is held. Exactly one waiting request shows that the load
  // really stands at the intended point before it is cancelled.
  ASSERT_EQ(network_.waiting().size(), 1u);
  // WhileDownloading has already reported its first block of 40000 bytes. The count is taken now
  // so that the later check can show that nothing was added after the close.
  const size_t progress_before = progress().size();

  EXPECT_TRUE(store_->close(reader->handle()));
  ASSERT_TRUE(network_.settle());
  EXPECT_TRUE(network_.waiting().empty()) << "the transfer went on after the cancellation";
  EXPECT_EQ(log_.count(fmt::format("info Download cancelled of asset {}", kTrack)), 1u);
  // A cancellation is logged as information only. An error line as well would mean the stopped
  // transfer had also been treated as a failed load.
  for (const std::string& line : log_.lines()) {
    EXPECT_EQ(line.find("Download error"), std::string::npos) << line;
  }
  EXPECT_EQ(progress().size(), progress_before);
  EXPECT_TRUE(ends().empty()) << "the closed reader was told of the end";
  EXPECT_EQ(network_.requests().size(), test.requests);
  EXPECT_EQ(store_->open_asset_count(), 0u);
  EXPECT_FALSE(store_->is_cached(kTrack));
  EXPECT_FALSE(os::is_regular_file(track_path()));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CancelledLoad,
    ::testing::Values(CancelCase{"WhileLocating", ScriptedAnswer::ok(kLocationAnswer).held(),
                                 std::nullopt, 1},
                      CancelCase{"WhileDownloading", ScriptedAnswer::ok(kLocationAnswer),
                                 ScriptedAnswer::stream(blocks_of({40000, 40000})).held(1), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadAnswers, StoreThatGoesAwayEndsItsTransfersWithoutTellingAnybody) {
  network_.script("GET", kLocationPath, ScriptedAnswer::ok(kLocationAnswer).held());
  open();
  ASSERT_TRUE(network_.settle());
  // Destroys the store while its location request is still held. The network and the database live
  // on in the fixture, so the effects can be checked afterwards.
  store_.reset();
  ASSERT_TRUE(network_.settle());
  EXPECT_TRUE(network_.waiting().empty());
  EXPECT_TRUE(ends().empty());
  EXPECT_EQ(network_.requests().size(), 1u);
  for (const std::string& line : log_.lines()) {
    // Stricter than the check in CancelledLoad: the word alone is searched for, so a line about a
    // cancelled download fails the test too.
    EXPECT_EQ(line.find("Download"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace crateway::testing
