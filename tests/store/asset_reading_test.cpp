// Reading a track through its reader while it downloads and once it is complete: what may be
// read trails the received count, the end of the track is reported, and every byte equals the
// service's audio.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_harness/temp_folder.h"
#include "store_fixture.h"
#include "support/file_bytes.h"
#include "vocabulary/load_status.h"

namespace crateway::testing {
namespace {

using devservice::DevService;

// A catalogue track of at least min_length bytes whose length is not a multiple of a block.
int64_t track_of_at_least(int64_t min_length) {
  for (int64_t id = devservice::kFirstCatalogTrack; id <= devservice::kLastCatalogTrack; ++id) {
    const int64_t length = DevService::audio_length(id);
    if (length >= min_length && length % 1024 != 0) {
      return id;
    }
  }
  return 0;
}

// What the probe saw at each progress notification, checked on the test's thread.
struct ProgressProbe {
  std::mutex mutex;
  int progress_events = 0;
  std::vector<std::string> faults;

  void fault(const std::string& text) {
    const std::lock_guard<std::mutex> hold(mutex);
    faults.push_back(text);
  }
};

class AssetReading : public StoreFixture {};

TEST_F(AssetReading, ReadsWhileDownloadingStayBelowTheReceivedCountAndMatchTheAudio) {
  const int64_t id = track_of_at_least(1'500'000);
  ASSERT_NE(id, 0);
  service().set_audio_rate(3'000'000);
  make_store();
  ProgressProbe probe;
  // Notifications may come before open returns; the probe looks once the deck is known.
  std::atomic<AssetReader*> deck{nullptr};
  // At the moment of each notification the received count is available + 32768: bytes up to
  // there have arrived but are not readable yet, and every readable byte is in the file.
  events_.set_probe([&probe, &deck, id](const TrackEvent& event) {
    AssetReader* opened = deck.load();
    if (event.code != 1 || event.available <= 0 || opened == nullptr ||
        event.reader != opened->handle()) {
      return;
    }
    AssetReader& reader = *opened;
    {
      const std::lock_guard<std::mutex> hold(probe.mutex);
      ++probe.progress_events;
    }
    uint8_t end_flag = 0;
    uint8_t byte = 0;
    for (const int32_t behind : {32767, 1}) {
      const int32_t position = event.available + 32768 - behind;
      if (reader.read(&byte, position, 1, &end_flag) != -2 || end_flag != 0) {
        probe.fault("a read " + std::to_string(behind) + " bytes behind the received count");
      }
    }
    const int32_t start = std::max(0, event.available - 3000);
    const std::string tail = read_all(reader, start, event.available - start);
    if (tail != DevService::audio_bytes(id, start, event.available - start)) {
      probe.fault("the bytes below available at " + std::to_string(event.available));
    }
  });
  const std::shared_ptr<AssetReader> reader = store().open(id, events_.notification(id));
  ASSERT_NE(reader, nullptr);
  deck = reader.get();
  const auto end = events_.wait_for_end(id);
  events_.set_probe(nullptr);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_GT(probe.progress_events, 3);
  EXPECT_EQ(probe.faults, std::vector<std::string>{});
}

TEST_F(AssetReading, CompleteTrackReadsToItsSizeAndSetsTheEndFlagThere) {
  const int64_t id = track_of_at_least(300'000);
  ASSERT_NE(id, 0);
  const int32_t size = static_cast<int32_t>(DevService::audio_length(id));
  make_store();
  const std::shared_ptr<AssetReader> reader = open_complete(id);
  ASSERT_NE(reader, nullptr);
  const auto end = events_.wait_for_end(id);
  EXPECT_EQ(end->total, size);
  EXPECT_EQ(end->available, size);
  EXPECT_EQ(size_of(id), std::to_string(size));

  uint8_t buffer[1000];
  uint8_t end_flag = 0;
  EXPECT_EQ(reader->read(buffer, size, 10, &end_flag), -2);
  EXPECT_EQ(end_flag, 1);
  end_flag = 0;
  EXPECT_EQ(reader->read(buffer, size - 100, 1000, &end_flag), 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 100),
            DevService::audio_bytes(id, size - 100, 100));
  EXPECT_EQ(reader->read(buffer, 5, 0, &end_flag), 0);
  EXPECT_EQ(reader->read(buffer, -1, 10, &end_flag), -3);
  EXPECT_EQ(reader->read(nullptr, 0, 10, &end_flag), -3);
  EXPECT_TRUE(same_bytes(read_all(*reader, 0, size), DevService::audio_bytes(id, 0, size)));

  // The file holds whole blocks: the track's bytes, then zero fill.
  const std::string file = read_bytes(track_path(id));
  ASSERT_EQ(file.size(), (static_cast<size_t>(size) + 1023) / 1024 * 1024);
  EXPECT_EQ(file.substr(static_cast<size_t>(size)), std::string(file.size() - size, '\0'));
}

// A deck opened just as its track's download ended is told of the end by its open, and again
// by the end on its way to the store: the host hears of it once.
TEST(AssetReader, ItsDeckHearsOfTheTracksCompletionOnce) {
  struct Heard {
    std::vector<int32_t> codes;
  } heard;
  ReaderNotification notification;
  notification.user_data = &heard;
  notification.dispatcher = [](Client*, void* user_data, int64_t, int32_t code, int32_t, int32_t,
                               ReaderHandle) {
    static_cast<Heard*>(user_data)->codes.push_back(code);
  };
  harness::TempFolder folder;
  AssetReader reader(folder.file("44.trk"), notification, std::make_shared<PresentBlocks>());
  reader.notify(load::progress, 1000, 500);
  reader.notify(load::complete, 1000, 1000);
  reader.notify(load::complete, 1000, 1000);
  EXPECT_EQ(heard.codes, (std::vector<int32_t>{load::progress, load::complete}));
}

TEST(AssetReader, FileThatCannotBeOpenedFailsReadsUntilItAppears) {
  harness::TempFolder folder;
  const std::string path = folder.file("42.trk");
  AssetReader reader(path, ReaderNotification{}, std::make_shared<PresentBlocks>());
  uint8_t buffer[8];
  uint8_t end_flag = 0;
  EXPECT_EQ(reader.read(buffer, 0, 8, &end_flag), -1);

  write_bytes(path, std::string(1024, 'x'));
  reader.notify(0, 1000, 1000);
  EXPECT_EQ(reader.read(buffer, 992, 8, &end_flag), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "xxxxxxxx");
}

// A file as a download with a priority range leaves it: present runs with holes between them,
// and the last bytes of the run from the start held back. Every read gives the file's bytes up
// to the end of its present run (or the held-back bytes), and nothing in a hole.
TEST(AssetReaderRanges, ReadsAcrossBlockAndRangeEdgesGiveTheFileBytesOfTheirRun) {
  constexpr int32_t kLength = 20000;  // 19 whole blocks and 544 bytes
  harness::TempFolder folder;
  const std::string path = folder.file("43.trk");
  std::string file(20 * 1024, '\0');
  for (size_t i = 0; i < static_cast<size_t>(kLength); ++i) {
    file[i] = static_cast<char>('A' + (i * 7 + i / 1024) % 53);
  }
  write_bytes(path, file);
  const auto blocks = std::make_shared<PresentBlocks>();
  blocks->set_length(kLength);
  blocks->add(0, 3);
  blocks->add(5, 9);
  blocks->add(12, 20);
  blocks->hold_back(1500, 3072);
  AssetReader reader(path, ReaderNotification{}, blocks);

  const struct {
    int32_t position;
    int32_t length;
    int32_t expected;  // bytes read, or -2
  } reads[] = {
      {0, 1000, 1000},
      {0, 2000, 1500},
      {1499, 10, 1},
      {1500, 10, -2},
      {3071, 10, -2},
      {3072, 10, -2},
      {4 * 1024 + 1023, 1, -2},
      {5 * 1024, 4 * 1024, 4096},
      {5 * 1024 + 100, 8000, 3996},
      {5 * 1024, 100000, 4096},
      {6 * 1024 - 1, 1026, 1026},
      {8 * 1024 + 1023, 2, 1},
      {9 * 1024, 1, -2},
      {11 * 1024 + 1023, 1, -2},
      {12 * 1024, 8 * 1024, 7712},
      {12 * 1024 + 1, 3 * 1024, 3072},
      {19 * 1024, 1024, 544},
      {19999, 10, 1},
      {20000, 10, -2},
      {5 * 1024 + 512, 0, 0},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(std::to_string(read.position) + " + " + std::to_string(read.length));
    std::string buffer(static_cast<size_t>(std::max(read.length, 1)), '?');
    uint8_t end_flag = 0;
    const int32_t got = reader.read(reinterpret_cast<uint8_t*>(buffer.data()), read.position,
                                    read.length, &end_flag);
    EXPECT_EQ(got, read.expected);
    EXPECT_EQ(end_flag, 0);
    if (got > 0) {
      EXPECT_EQ(buffer.substr(0, static_cast<size_t>(got)),
                file.substr(static_cast<size_t>(read.position), static_cast<size_t>(got)));
    }
  }
}

// Reads of a complete track in every mix of position and length around block edges, in one
// sequence so that reads served from the block cache and reads straight into the buffer
// follow one another: each gives the file's bytes up to the track's end.
TEST(AssetReaderLargeReads, EveryPositionAndLengthGivesTheFileBytes) {
  constexpr int32_t kLength = 10 * 1024 + 300;
  harness::TempFolder folder;
  const std::string path = folder.file("44.trk");
  std::string file(11 * 1024, '\0');
  for (size_t i = 0; i < static_cast<size_t>(kLength); ++i) {
    file[i] = static_cast<char>(i * 131 + i / 977);
  }
  write_bytes(path, file);
  AssetReader reader(path, ReaderNotification{}, std::make_shared<PresentBlocks>());
  reader.notify(0, kLength, kLength);

  for (const int32_t position : {0, 1, 511, 1023, 1024, 1025, 2048, 5000, 10239, 10240, 10539}) {
    for (const int32_t length : {1, 100, 1023, 1024, 1025, 2048, 3000, 4096, 8192, 65536}) {
      SCOPED_TRACE(std::to_string(position) + " + " + std::to_string(length));
      std::string buffer(static_cast<size_t>(length), '?');
      uint8_t end_flag = 0;
      const int32_t got =
          reader.read(reinterpret_cast<uint8_t*>(buffer.data()), position, length, &end_flag);
      const int32_t expected = std::min(length, kLength - position);
      ASSERT_EQ(got, expected);
      EXPECT_EQ(end_flag, 0);
      EXPECT_EQ(buffer.substr(0, static_cast<size_t>(got)),
                file.substr(static_cast<size_t>(position), static_cast<size_t>(got)));
    }
  }
}

// A file shorter than the reader was told: a large read stops at its last whole block, as a
// read through the block cache does, and only a complete track's reader hears of an end there:
// while the track downloads, the bytes beyond are still to come.
TEST(AssetReaderLargeReads, FileShorterThanAvailableEndsAtItsLastWholeBlock) {
  harness::TempFolder folder;
  const std::string path = folder.file("45.trk");
  write_bytes(path, std::string(5 * 1024 + 100, 'z'));
  for (const int32_t code : {1, 0}) {
    AssetReader reader(path, ReaderNotification{}, std::make_shared<PresentBlocks>());
    reader.notify(code, 20000, 20000);
    for (const int32_t position : {4 * 1024, 4 * 1024 + 10}) {
      SCOPED_TRACE(std::to_string(code) + " at " + std::to_string(position));
      std::string buffer(8192, '?');
      uint8_t end_flag = 0;
      const int32_t got =
          reader.read(reinterpret_cast<uint8_t*>(buffer.data()), position, 8192, &end_flag);
      EXPECT_EQ(got, 5 * 1024 - position);
      EXPECT_EQ(end_flag, code == 0 ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace crateway::testing
