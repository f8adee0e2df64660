// The library facade's open when memory runs out right after the track store has answered: the
// client lock must not stay taken, or every later call into the client would wait for ever.
#include "library/library.h"

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "allocation_failure.h"
#include "client/client.h"
#include "client/settings.h"
#include "host_harness/temp_folder.h"
#include "net/networking.h"
#include "vocabulary/load_status.h"

namespace crateway::testing {
namespace {

constexpr int64_t kUser = 4242;
constexpr int64_t kTrack = 1001;

// The store's refusal is the last thing it does before the library takes the client lock; from
// then on nothing can be allocated on this thread.
void run_out_of_memory(Client* /*client*/, void* user_data, int64_t /*track_id*/, int32_t code,
                       int32_t /*total*/, int32_t /*available*/, ReaderHandle /*reader*/) {
  *static_cast<int32_t*>(user_data) = code;
  fail_allocations_on_this_thread(true);
}

class LibraryOpen : public ::testing::Test {
 protected:
  LibraryOpen() {
    // With no room in the cache, the store refuses to load the track and says so at once, on
    // the calling thread; no request is ever sent.
    settings_.set_int(kSettingCacheCapacity, 0);
    settings_.set_bool(kSettingUploadEvents, false);
    library_ = std::make_unique<Library>(library_options(settings_), request_layer_,
                                         LibraryClient{client_.lock, client_.play, "", "", "", {}});
    library_->start(kUser, user_folder_.path());
  }

  // Whether another thread can take the client lock (the lock is recursive, so this thread
  // always could). The events thread takes it for a moment on each pass, so a lock left taken
  // is one no other thread gets for a whole second.
  bool client_lock_is_free() {
    bool taken = false;
    std::thread other([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!(taken = client_.lock.mutex.try_lock()) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (taken) {
        client_.lock.mutex.unlock();
      }
    });
    other.join();
    return taken;
  }

  harness::TempFolder user_folder_;
  Settings settings_;
  networking request_layer_{"https://127.0.0.1:9"};
  ClientState client_;
  std::unique_ptr<Library> library_;
};

TEST_F(LibraryOpen, MemoryRunningOutAfterTheStoreAnsweredLeavesTheClientLockFree) {
  ASSERT_TRUE(library_->started());
  int32_t told = -1;
  ReaderNotification notification;
  notification.dispatcher = &run_out_of_memory;
  notification.user_data = &told;
  notification.track_id = kTrack;

  ReaderHandle reader = ReaderHandle::none;
  try {
    reader = library_->open(kTrack, notification);
  } catch (const std::bad_alloc&) {
    // Out of memory is allowed to end the open; a lock left taken is not.
  }
  fail_allocations_on_this_thread(false);

  EXPECT_EQ(told, load::status::storage_error);
  EXPECT_TRUE(client_lock_is_free());
  ASSERT_NE(reader, ReaderHandle::none);
  EXPECT_EQ(client_.play.records.size(), 1u);
  EXPECT_TRUE(library_->close(reader));
  EXPECT_TRUE(client_.play.records.empty());
}

}  // namespace
}  // namespace crateway::testing
