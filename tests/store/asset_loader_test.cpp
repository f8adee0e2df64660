// The loader on its own with a real track asset: a cancelled load ends once and its late answer
// is dropped (the load request is freed by it), and transfers that the request layer refuses at
// once end the load once, with no asset mutex held by the completion.
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "os/files.h"
#include "store/asset_loader.h"
#include "store_fixture.h"
#include "support/service_faults.h"

namespace crateway::testing {
namespace {

// Records the calls of one load's completion, and whether the asset's mutex was free for other
// threads while it ran.
class CompletionRecord {
 public:
  LoadCompletion completion() {
    return [this](IAsset* asset, int32_t status, const std::string& message) {
      const std::shared_ptr<os::recursive_mutex> mutex = asset->mutex();
      const bool mutex_free = std::async(std::launch::async, [&mutex] {
                                if (!mutex->try_lock()) {
                                  return false;
                                }
                                mutex->unlock();
                                return true;
                              }).get();
      const std::lock_guard<std::mutex> hold(mutex_);
      ++calls_;
      status_ = status;
      message_ = message;
      mutex_free_ = mutex_free;
      called_.notify_all();
    };
  }

  bool wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    return called_.wait_for(hold, TrackEvents::kPatience, [this] { return calls_ > 0; });
  }
  int calls() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  int32_t status() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return status_;
  }
  std::string message() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return message_;
  }
  bool mutex_was_free() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return mutex_free_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  int calls_ = 0;
  int32_t status_ = -1;
  std::string message_;
  bool mutex_free_ = false;
};

class AssetLoading : public StoreFixture {
 protected:
  // Waits until nothing but the caller holds the mutex any more: the last load request that
  // shared it has been freed.
  static bool wait_until_released(const std::weak_ptr<os::recursive_mutex>& mutex) {
    const auto give_up = std::chrono::steady_clock::now() + TrackEvents::kPatience;
    while (!mutex.expired() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return mutex.expired();
  }
};

TEST_F(AssetLoading, CancelledLoadEndsOnceAndItsLateAnswerIsDropped) {
  os::make_directory(data_.file("tr"));
  service().set_fault(fmt::format("/v4/catalog/tracks/{}/download/", kTrack),
                      make_fault(0, -1, 300));
  AssetLoader loader(*network_, kDeviceId);
  std::unique_ptr<IAsset> asset = details_->create_asset(kTrack);
  ASSERT_TRUE(asset);
  CompletionRecord record;
  ASSERT_TRUE(loader.start(*asset, record.completion()));
  EXPECT_TRUE(asset->is_loading());

  asset->cancel();
  EXPECT_EQ(record.calls(), 1);
  EXPECT_EQ(record.status(), 14);
  EXPECT_EQ(record.message(), "Download cancelled");
  EXPECT_TRUE(record.mutex_was_free());
  asset->cancel();
  const std::weak_ptr<os::recursive_mutex> mutex = asset->mutex();
  asset.reset();

  ASSERT_TRUE(wait_until_released(mutex));
  EXPECT_EQ(record.calls(), 1);
  EXPECT_FALSE(in_table("tracks", kTrack));
  for (const auto& request : service().requests()) {
    EXPECT_EQ(request.path.find("/v4/audio/"), std::string::npos);
  }
}

TEST_F(AssetLoading, LocationRequestThatCannotLeaveEndsTheLoadOnce) {
  os::make_directory(data_.file("tr"));
  network_->set_authorization("Bearer broken\r\nX-Injected: 1");
  AssetLoader loader(*network_, kDeviceId);
  std::unique_ptr<IAsset> asset = details_->create_asset(kTrack);
  ASSERT_TRUE(asset);
  CompletionRecord record;
  ASSERT_TRUE(loader.start(*asset, record.completion()));
  ASSERT_TRUE(record.wait());
  EXPECT_EQ(record.calls(), 1);
  EXPECT_EQ(record.status(), 11);
  EXPECT_EQ(record.message(), "Download error 1");
  EXPECT_TRUE(record.mutex_was_free());
  const std::weak_ptr<os::recursive_mutex> mutex = asset->mutex();
  asset.reset();
  EXPECT_TRUE(wait_until_released(mutex));
}

TEST_F(AssetLoading, DownloadThatCannotStartEndsTheLoadOnce) {
  os::make_directory(data_.file("tr"));
  service().set_fault(fmt::format("/v4/catalog/tracks/{}/download/", kTrack),
                      make_fault(0, -1, 300));
  AssetLoader loader(*network_, kDeviceId);
  std::unique_ptr<IAsset> asset = details_->create_asset(kTrack);
  ASSERT_TRUE(asset);
  CompletionRecord record;
  ASSERT_TRUE(loader.start(*asset, record.completion()));
  // The location request left with a good token; the download will not.
  network_->set_authorization("Bearer broken\r\nX-Injected: 1");
  ASSERT_TRUE(record.wait());
  EXPECT_EQ(record.calls(), 1);
  EXPECT_EQ(record.status(), 11);
  EXPECT_EQ(record.message(), "Download error");
  EXPECT_TRUE(record.mutex_was_free());
  EXPECT_TRUE(asset->is_failed());
  EXPECT_TRUE(in_table("tracks", kTrack));
  EXPECT_EQ(size_of(kTrack), "NULL");
}

}  // namespace
}  // namespace crateway::testing
