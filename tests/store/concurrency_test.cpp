// Several decks reading one track while its download writes, closes racing the end of
// downloads, a store destroyed under running downloads, and a read on another thread while the
// store notifies a host with its lock held. Meant to run clean under the address and
// undefined-behaviour sanitizers as much as to pass.
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace crateway::testing {
namespace {

using devservice::DevService;

class StoreConcurrency : public StoreFixture {};

// Reads the whole track in pieces of chunk bytes, waiting where nothing is readable yet.
std::string read_while_arriving(AssetReader& reader, int32_t chunk) {
  std::string bytes;
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  const auto give_up = std::chrono::steady_clock::now() + TrackEvents::kPatience;
  while (std::chrono::steady_clock::now() < give_up) {
    uint8_t end_flag = 0;
    const int32_t got =
        reader.read(buffer.data(), static_cast<int32_t>(bytes.size()), chunk, &end_flag);
    if (got > 0) {
      bytes.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(got));
    } else if (got == -2 && end_flag == 1) {
      return bytes;
    } else if (got == -2) {
      std::this_thread::yield();
    } else {
      return bytes + "<read failed>";
    }
  }
  return bytes + "<gave up>";
}

TEST_F(StoreConcurrency, SeveralDecksReadEveryByteWhileTheDownloadWrites) {
  int64_t id = kTrack;
  while (DevService::audio_length(id) < 2'000'000) {
    ++id;
  }
  const int64_t size = DevService::audio_length(id);
  service().set_audio_rate(4'000'000);
  make_store();
  const int32_t chunks[] = {333, 1024, 4096, 65536};
  std::vector<std::shared_ptr<AssetReader>> decks;
  for (size_t deck = 0; deck < std::size(chunks); ++deck) {
    decks.push_back(store().open(id, events_.notification(id)));
    ASSERT_NE(decks.back(), nullptr);
  }
  std::vector<std::string> read(std::size(chunks));
  std::vector<std::thread> threads;
  for (size_t deck = 0; deck < std::size(chunks); ++deck) {
    threads.emplace_back(
        [&, deck] { read[deck] = read_while_arriving(*decks[deck], chunks[deck]); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const std::string audio = DevService::audio_bytes(id, 0, size);
  for (size_t deck = 0; deck < std::size(chunks); ++deck) {
    EXPECT_TRUE(same_bytes(read[deck], audio)) << "deck reading " << chunks[deck];
    EXPECT_TRUE(store().close(decks[deck]->handle()));
  }
}

TEST_F(StoreConcurrency, ClosesRacingTheEndOfDownloadsLeaveEachTrackStoredOrGone) {
  make_store({100, 16, 20});
  for (int round = 0; round < 24; ++round) {
    const int64_t id = kTrack + 10 + round;
    const int64_t size = DevService::audio_length(id);
    // Close at the last progress notification (the end is about to arrive), at some earlier
    // one, or at once.
    std::atomic<int32_t> close_at{round % 3 == 0 ? 1 : static_cast<int32_t>(size - 32768)};
    if (round % 3 == 2) {
      close_at = 0;
    }
    const size_t closed = log_.count(fmt::format("debug Closing asset {}.", id));
    const size_t seen = events_.size();
    const std::shared_ptr<AssetReader> deck = store().open(id, events_.notification(id));
    ASSERT_NE(deck, nullptr);
    if (close_at > 0) {
      events_.wait_for(
          [&](const TrackEvent& event) {
            return event.reader == deck->handle() &&
                   (event.code != 1 || event.available >= close_at);
          },
          seen);
    }
    EXPECT_TRUE(store().close(deck->handle()));
    ASSERT_TRUE(log_.wait_for(fmt::format("debug Closing asset {}.", id), closed + 1));
    EXPECT_EQ(store().open_asset_count(), 0U);
    if (store().is_cached(id)) {
      EXPECT_TRUE(file_exists(id)) << id;
      EXPECT_EQ(size_of(id), std::to_string(size)) << id;
    } else {
      EXPECT_FALSE(file_exists(id)) << id;
      EXPECT_EQ(size_of(id).empty() ? "NULL" : size_of(id), "NULL") << id;
    }
  }
}

TEST_F(StoreConcurrency, StoreDestroyedUnderRunningDownloadsDeletesTheirPartialFiles) {
  service().set_audio_rate(1'000'000);
  make_store();
  const int64_t ids[] = {kTrack + 40, kTrack + 41, kTrack + 42};
  for (const int64_t id : ids) {
    ASSERT_NE(store().open(id, events_.notification(id)), nullptr);
  }
  for (const int64_t id : ids) {
    ASSERT_TRUE(events_.wait_for(
        [id](const TrackEvent& event) { return event.track_id == id && event.code == 1; }));
  }
  drop_store();
  for (const int64_t id : ids) {
    EXPECT_FALSE(file_exists(id));
    EXPECT_EQ(size_of(id), "NULL");
  }
  // A new store over the same folder starts from a clean state and loads afresh.
  service().set_audio_rate(0);
  make_store();
  EXPECT_NE(open_complete(ids[0]), nullptr);
}

// The store tells the host of an open with its lock held; a host whose callback waits for its
// audio thread must find that thread's read answered meanwhile, not stuck behind the lock.
TEST_F(StoreConcurrency, ReadOnAnotherThreadWhileTheStoreNotifiesUnderItsLockIsAnswered) {
  make_store();
  const std::shared_ptr<AssetReader> playing = open_complete(kTrack);
  ASSERT_NE(playing, nullptr);
  const ReaderHandle handle = playing->handle();
  std::atomic<bool> waited_in_callback{false};
  std::atomic<int32_t> read_there{0};
  std::thread audio_thread;
  events_.set_probe([&](const TrackEvent& event) {
    if (event.reader == handle || event.code != 0 || waited_in_callback.exchange(true)) {
      return;
    }
    std::promise<int32_t> read;
    std::future<int32_t> answered = read.get_future();
    audio_thread = std::thread([&store = store(), handle, read = std::move(read)]() mutable {
      uint8_t buffer[4096];
      uint8_t end_flag = 0;
      const std::shared_ptr<AssetReader> reader = store.host_reader(handle);
      read.set_value(reader ? reader->read(buffer, 0, sizeof buffer, &end_flag) : -1);
    });
    if (answered.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
      read_there = answered.get();
    }
  });
  const std::shared_ptr<AssetReader> second = store().open(kTrack, events_.notification(kTrack));
  audio_thread.join();  // a read stuck behind the lock ends once the open has let it go
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(waited_in_callback);
  EXPECT_EQ(read_there, 4096) << "the read waited for the store lock";
}

}  // namespace
}  // namespace crateway::testing
