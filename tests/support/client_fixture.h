// What a test needs to drive the library through its C entry points: a temporary data folder,
// the recorder attached to a slot, and helpers that count the library's threads.
#ifndef CRATEWAY_TESTS_SUPPORT_CLIENT_FIXTURE_H
#define CRATEWAY_TESTS_SUPPORT_CLIENT_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "crateway/crateway.h"

namespace crateway::testing {

// A key block long enough for the credential files (at least 321 bytes), deterministic.
std::vector<uint8_t> test_key_block();

// Calls crateway_init with the test defaults for the texts that are not given.
int32_t init_slot(int32_t slot, const std::string& data_folder, const std::string& client_id,
                  const std::string& redirect_uri = "crateway-test://callback");

// Number of threads of this process.
int thread_count();

// Waits (real time, bounded) until the process has `count` threads or fewer.
bool wait_for_thread_count(int count);

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_CLIENT_FIXTURE_H
