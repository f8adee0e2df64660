// A client's life through crateway_init and crateway_close: what start-up reports, what it
// writes, and that close takes every thread of the client down.
#include <gtest/gtest.h>

#include "client/build_config.h"
#include "crateway/crateway.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "host_harness/linked_plugin.h"
#include "host_harness/temp_folder.h"
#include "os/files.h"
#include "support/file_bytes.h"
#include "support/manual_clock.h"
#include "support/process_threads.h"

namespace crateway::testing {
namespace {

using harness::HostRecorder;
using harness::linked_plugin;

const char* const kClientId = "lifecycle-client-id-0123456789abcdef";

int32_t init_slot(const harness::SlotStart& start) {
  return harness::init_slot(linked_plugin(), start);
}

// Every test gets the recorder attached to all four slots afresh, which matters because one test
// sets slot 3's callbacks to null. TearDown closes all four slots whether or not they hold a
// client, and it runs before data_ is destroyed, so no client outlives the folder it was started
// on.
class ClientLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    HostRecorder::instance().clear();
    for (int32_t slot = 0; slot < 4; ++slot) {
      HostRecorder::instance().attach(linked_plugin(), slot);
    }
  }
  void TearDown() override {
    for (int32_t slot = 0; slot < 4; ++slot) {
      crateway_close(slot);
    }
  }
  harness::TempFolder data_;
};

TEST_F(ClientLifecycle, InitAsksForAuthorisationBeforeItReturns) {
  ASSERT_EQ(init_slot({0, data_.path(), kClientId, "host://cb"}), CRATEWAY_OK);
  // Read with no wait, so the status must have been delivered during the init call itself.
  const auto statuses = HostRecorder::instance().statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].slot, 0);
  EXPECT_EQ(statuses[0].code, CRATEWAY_STATUS_AUTHORIZE);
  // The three parameters exactly as given, then the login's PKCE challenge.
  const std::string start = std::string(configured_api_url(0)) +
                            "/auth/o/authorize/?client_id=" + kClientId +
                            "&response_type=code&redirect_uri=host://cb";
  const std::string& url = statuses[0].text;
  // This must be an ASSERT: substr throws when the start position lies beyond the end of a shorter
  // text.
  ASSERT_EQ(url.rfind(start, 0), 0u) << url;
  const std::string rest = url.substr(start.size());
  EXPECT_EQ(rest.rfind("&code_challenge=", 0), 0u) << rest;
  // A SHA-256 digest has 32 bytes, which is 43 characters in unpadded base64url. The rest of the
  // URL is therefore 16 + 43 + 27 = 86 characters long.
  EXPECT_EQ(rest.size(), std::string("&code_challenge=").size() + 43 +
                             std::string("&code_challenge_method=S256").size());
  EXPECT_EQ(rest.substr(rest.size() - 27), "&code_challenge_method=S256");
}

TEST_F(ClientLifecycle, SecondInitKeepsTheFirstClientAndOnlyResumes) {
  ASSERT_EQ(init_slot({1, data_.path(), kClientId}), CRATEWAY_OK);
  const std::string device_file = read_bytes(data_.file("d.txt"));
  const std::string other_folder = data_.file("other");
  ASSERT_EQ(init_slot({1, other_folder, "another-client-id"}), CRATEWAY_OK);
  const auto statuses = HostRecorder::instance().statuses();
  ASSERT_EQ(statuses.size(), 2u);
  // The text carries the code challenge too, so equality also shows that the second init did not
  // start a new challenge.
  EXPECT_EQ(statuses[1].text, statuses[0].text);  // same client id, same environment
  EXPECT_FALSE(os::is_directory(other_folder));
  EXPECT_EQ(read_bytes(data_.file("d.txt")), device_file);
}

TEST_F(ClientLifecycle, TwoSlotsOnOneDataFolderShareTheDeviceId) {
  ASSERT_EQ(init_slot({0, data_.path(), kClientId}), CRATEWAY_OK);
  const std::string device_file = read_bytes(data_.file("d.txt"));
  // The size check gives the comparison below its meaning: the first init must really have written
  // an id for the second to keep.
  ASSERT_EQ(device_file.size(), 25u);
  ASSERT_EQ(init_slot({2, data_.path(), kClientId}), CRATEWAY_OK);
  EXPECT_EQ(read_bytes(data_.file("d.txt")), device_file);
}

TEST_F(ClientLifecycle, CallbacksOfEachSlotReceiveOnlyThatSlot) {
  ASSERT_EQ(init_slot({2, data_.path(), kClientId}), CRATEWAY_OK);
  // Null callbacks replace the recorder for slot 3 only. Its init still succeeds, and the single
  // status left is slot 2's.
  crateway_setCallbacks(3, nullptr, nullptr, nullptr);
  ASSERT_EQ(init_slot({3, data_.path(), kClientId}), CRATEWAY_OK);  // skipped silently
  const auto statuses = HostRecorder::instance().statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].slot, 2);
}

TEST_F(ClientLifecycle, InitWithMissingTextsLeavesTheSlotEmpty) {
  const auto key_block = harness::fixed_key_block();
  const int32_t length = static_cast<int32_t>(key_block.size());
  const std::string folder = data_.path();
  // Each call spoils one argument and keeps the others valid: the third text, the client id, the
  // key block, its length, then the folder.
  EXPECT_EQ(crateway_init(0, kClientId, nullptr, key_block.data(), length, "u", folder.c_str()),
            CRATEWAY_BAD_ARGUMENT);
  EXPECT_EQ(crateway_init(0, nullptr, "r", key_block.data(), length, "u", folder.c_str()),
            CRATEWAY_BAD_ARGUMENT);
  EXPECT_EQ(crateway_init(0, kClientId, "r", nullptr, 10, "u", folder.c_str()),
            CRATEWAY_BAD_ARGUMENT);
  EXPECT_EQ(crateway_init(0, kClientId, "r", key_block.data(), -1, "u", folder.c_str()),
            CRATEWAY_BAD_ARGUMENT);
  EXPECT_EQ(crateway_init(0, kClientId, "r", key_block.data(), length, "u", nullptr),
            CRATEWAY_BAD_ARGUMENT);
  // Slot 0 is in range, so this answer shows that none of the refused calls left a client behind.
  EXPECT_EQ(crateway_logout(0), CRATEWAY_NO_CLIENT);
  EXPECT_TRUE(HostRecorder::instance().statuses().empty());
  EXPECT_FALSE(os::is_regular_file(data_.file("d.txt")));
}

TEST_F(ClientLifecycle, CloseEndsTheWorkerWithinOneTickAndKeepsTheCallbacks) {
  ManualClockScope clock;
  // The clients of earlier tests may still be freeing themselves, the transfer loop with them.
  ASSERT_TRUE(wait_for_named_thread_count("cw-net", 0));
  const int before = thread_count();
  ASSERT_EQ(init_slot({0, data_.path(), kClientId}), CRATEWAY_OK);
  ASSERT_TRUE(clock->settle(1));
  // The worker, and the plug-in's transfer loop with its first delivery thread.
  EXPECT_EQ(thread_count(), before + 3);
  crateway_close(0);
  EXPECT_EQ(crateway_logout(0), CRATEWAY_NO_CLIENT);
  clock->advance(1000);
  ASSERT_TRUE(clock->settle());
  EXPECT_TRUE(wait_for_thread_count(before));
  ASSERT_EQ(init_slot({0, data_.path(), kClientId}), CRATEWAY_OK);
  EXPECT_EQ(HostRecorder::instance().statuses().size(), 2u);
  crateway_close(0);
  clock->advance(1000);
  ASSERT_TRUE(clock->settle());
}

TEST_F(ClientLifecycle, DataFolderIsCreatedOneLevelDeep) {
  const std::string folder = data_.file("new");
  ASSERT_EQ(init_slot({0, folder, kClientId}), CRATEWAY_OK);
  EXPECT_TRUE(os::is_regular_file(folder + "/d.txt"));
  // Without this close the next init would only resume the first client and ignore its folder, and
  // the check on the deep folder would prove nothing.
  crateway_close(0);
  // Its parent must exist: start-up does not fail, it only cannot store the device id.
  const std::string deep = data_.file("a/b");
  ASSERT_EQ(init_slot({0, deep, kClientId}), CRATEWAY_OK);
  EXPECT_FALSE(os::is_directory(deep));
}

}  // namespace
}  // namespace crateway::testing
