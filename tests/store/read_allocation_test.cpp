// A host read may run on the host's audio thread: it never allocates, not even when it jumps
// where nothing has arrived and leaves the download a wish. The test binary replaces the global
// allocation functions (all but the over-aligned ones, which keep their own pair) and counts
// every allocation made on the reading thread while it reads through the store's host reader,
// the path of crateway_readtrack below the client.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

thread_local bool counting = false;
thread_local int64_t allocations = 0;

void* allocate(std::size_t size) {
  if (counting) {
    ++allocations;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

}  // namespace

// gcc takes the free() of a replaced operator delete for one of memory from new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace crateway::testing {
namespace {

using devservice::DevService;

constexpr int64_t kLongTrack = devservice::kBenchTrack10MB;
constexpr int64_t kLongLength = devservice::kBenchTrack10MBLength;

class ReadAllocation : public StoreFixture {};

TEST_F(ReadAllocation, HostReadsAllocateNothingWhileTheDeckJumps) {
  service().set_audio_rate(1'000'000);
  make_store();
  const std::shared_ptr<AssetReader> deck =
      store().open(kLongTrack, events_.notification(kLongTrack));
  ASSERT_NE(deck, nullptr);
  ASSERT_TRUE(events_.wait_for([](const TrackEvent& event) { return event.available > 0; }));

  int64_t counted = 0;
  for (const int64_t cue : {kLongLength * 8 / 10, kLongLength / 2, kLongLength / 5, int64_t{0}}) {
    std::string bytes(4096, '\0');
    int32_t got = -2;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got == -2 && std::chrono::steady_clock::now() < give_up) {
      uint8_t end_flag = 0;
      counting = true;
      const std::shared_ptr<AssetReader> reader = store().host_reader(deck->handle());
      got = reader ? reader->read(reinterpret_cast<uint8_t*>(bytes.data()),
                                  static_cast<int32_t>(cue), 4096, &end_flag)
                   : -1;
      counting = false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    counted += allocations;
    allocations = 0;
    EXPECT_GT(got, 0) << "nothing arrived at " << cue;
    EXPECT_EQ(bytes.substr(0, static_cast<size_t>(std::max(got, 0))),
              DevService::audio_bytes(kLongTrack, cue, std::max(got, 0)));
  }
  EXPECT_EQ(counted, 0) << "host reads allocated";
  service().set_audio_rate(0);
}

}  // namespace
}  // namespace crateway::testing
