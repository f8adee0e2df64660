/*
 * Starts a slot through the C entry point with a repeatable key block, and watches the thread
 * count of the process so that a test can wait for threads to end.
 */
#include "support/client_fixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace crateway::testing {

std::vector<uint8_t> test_key_block() {
  std::vector<uint8_t> block(400);
  for (size_t i = 0; i < block.size(); ++i) {
    // The mask keeps the low byte: index 0 gives 11, index 7 gives 270 - 256 = 14.
    block[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
  }
  return block;
}

int32_t init_slot(int32_t slot, const std::string& data_folder, const std::string& client_id,
                  const std::string& redirect_uri) {
  const std::vector<uint8_t> key_block = test_key_block();
  return crateway_init(slot, client_id.c_str(), "reserved", key_block.data(),
                       static_cast<int32_t>(key_block.size()), redirect_uri.c_str(),
                       data_folder.c_str());
}

int thread_count() {
  int count = 0;
  // Linux lists one entry per thread here, the calling thread included.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

bool wait_for_thread_count(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Fewer threads than count also end the wait, so threads that were already ending do no harm.
  while (thread_count() > count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace crateway::testing
