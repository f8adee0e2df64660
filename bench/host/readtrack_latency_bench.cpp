// How long crateway_readtrack takes at its worst while four decks download, jump, open and
// close: a million calls of 4 KiB, a quarter on each of four logged-in slots, each deck on a
// thread of its own as a host's audio threads would call it, with the reference service sending
// every answer at 1 MB/s so that downloads run all the while. Each deck jumps to a random place
// every 2 500 calls and closes its track and opens the next one every 25 000 (opens and closes
// under one host lock, as a host's interface thread makes them). Prints the median, p99.9,
// p99.99 and the maximum of the calls' durations; the targets are a maximum of 1 ms and a
// p99.99 of 50 µs.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "host_harness/live_service.h"
#include "host_harness/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kDecks = 4;
constexpr size_t kCallsPerDeck = 250'000;
constexpr size_t kCallsPerJump = 2'500;
constexpr size_t kCallsPerTrack = 25'000;
constexpr int32_t kReadBytes = 4096;

struct DeckResult {
  std::vector<uint32_t> nanoseconds;
  size_t reads_with_bytes = 0;
  bool opened_every_track = true;
};

void run_deck(int32_t slot, std::mutex& host_lock, DeckResult& result) {
  std::mt19937_64 random(static_cast<uint64_t>(slot) + 1);
  std::vector<uint8_t> buffer(kReadBytes);
  result.nanoseconds.reserve(kCallsPerDeck);
  crateway_reader* reader = nullptr;
  int64_t track = 0;
  int64_t length = 0;
  int32_t position = 0;
  for (size_t call = 0; call < kCallsPerDeck; ++call) {
    if (call % kCallsPerTrack == 0) {
      const std::lock_guard<std::mutex> hold(host_lock);
      if (reader != nullptr) {
        crateway_closetrack(slot, reader);
      }
      track = crateway::devservice::kFirstCatalogTrack + slot * 20 +
              static_cast<int64_t>(call / kCallsPerTrack);
      length = crateway::devservice::DevService::audio_length(track);
      reader = crateway_opentrack(slot, track, nullptr);
      result.opened_every_track = result.opened_every_track && reader != nullptr;
      position = 0;
    } else if (call % kCallsPerJump == 0) {
      position = static_cast<int32_t>(random() % static_cast<uint64_t>(length));
    }
    uint8_t end_flag = 0;
    const Clock::time_point start = Clock::now();
    const int32_t got =
        crateway_readtrack(slot, reader, buffer.data(), position, kReadBytes, &end_flag);
    const Clock::time_point end = Clock::now();
    result.nanoseconds.push_back(static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
    if (got > 0) {
      ++result.reads_with_bytes;
      position += got;
    }
    if (end_flag != 0) {
      position = 0;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(10));
  }
  const std::lock_guard<std::mutex> hold(host_lock);
  if (reader != nullptr) {
    crateway_closetrack(slot, reader);
  }
}

double microseconds(uint32_t nanoseconds) {
  return nanoseconds / 1000.0;
}

}  // namespace

int main() {
  crateway::harness::LiveService live;
  live->set_device_window_ms(0);
  std::array<crateway::harness::TempFolder, kDecks> folders{
      crateway::harness::TempFolder("crateway-readtrack-bench"),
      crateway::harness::TempFolder("crateway-readtrack-bench"),
      crateway::harness::TempFolder("crateway-readtrack-bench"),
      crateway::harness::TempFolder("crateway-readtrack-bench")};
  for (int32_t slot = 0; slot < kDecks; ++slot) {
    if (!live.log_in(slot, folders[static_cast<size_t>(slot)].path(),
                     crateway::devservice::kDefaultUserId + slot)) {
      std::fprintf(stderr, "slot %d did not log in\n", slot);
      return 1;
    }
  }
  live->set_audio_rate(1'000'000);
  std::mutex host_lock;
  std::array<DeckResult, kDecks> results;
  std::vector<std::thread> decks;
  for (int32_t slot = 0; slot < kDecks; ++slot) {
    decks.emplace_back(run_deck, slot, std::ref(host_lock),
                       std::ref(results[static_cast<size_t>(slot)]));
  }
  for (std::thread& deck : decks) {
    deck.join();
  }
  live->set_audio_rate(0);
  for (int32_t slot = 0; slot < kDecks; ++slot) {
    crateway_close(slot);
  }

  std::vector<uint32_t> all;
  size_t with_bytes = 0;
  bool opened = true;
  for (const DeckResult& result : results) {
    all.insert(all.end(), result.nanoseconds.begin(), result.nanoseconds.end());
    with_bytes += result.reads_with_bytes;
    opened = opened && result.opened_every_track;
  }
  std::sort(all.begin(), all.end());
  const auto at = [&](double quantile) {
    return all[std::min(all.size() - 1, static_cast<size_t>(quantile * all.size()))];
  };
  std::printf("crateway_readtrack, %zu calls while four decks download, jump, open and close\n",
              all.size());
  std::printf("  median %.2f us, p99.9 %.2f us, p99.99 %.2f us, max %.2f us\n",
              microseconds(at(0.5)), microseconds(at(0.999)), microseconds(at(0.9999)),
              microseconds(all.back()));
  std::printf("  %zu calls brought bytes%s\n", with_bytes, opened ? "" : "; some opens failed");
  std::printf("  targets: max <= 1000 us, p99.99 <= 50 us: %s\n",
              all.back() <= 1'000'000 && at(0.9999) <= 50'000 ? "met" : "NOT met");
  return opened ? 0 : 1;
}
