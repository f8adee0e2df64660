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

TEST(AssetReader, FileThatCannotBeOpenedFailsReadsUntilItAppears) {
  harness::TempFolder folder;
  const std::string path = folder.file("42.trk");
  AssetReader reader(path, ReaderNotification{});
  uint8_t buffer[8];
  uint8_t end_flag = 0;
  EXPECT_EQ(reader.read(buffer, 0, 8, &end_flag), -1);

  write_bytes(path, std::string(1024, 'x'));
  reader.notify(0, 1000, 1000);
  EXPECT_EQ(reader.read(buffer, 992, 8, &end_flag), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "xxxxxxxx");
}

}  // namespace
}  // namespace crateway::testing
