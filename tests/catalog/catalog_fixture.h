// A logged-in slot against the in-process reference service, for the catalogue tests.
#ifndef CRATEWAY_TESTS_CATALOG_CATALOG_FIXTURE_H
#define CRATEWAY_TESTS_CATALOG_CATALOG_FIXTURE_H

#include <memory>

#include <gtest/gtest.h>

#include "crateway/crateway.h"
#include "support/client_fixture.h"
#include "support/host_recorder.h"
#include "support/live_service.h"
#include "support/temp_folder.h"

namespace crateway::testing {

class CatalogTest : public ::testing::Test {
 protected:
  static constexpr int32_t kSlot = 2;

  static void SetUpTestSuite() { live_ = std::make_unique<LiveService>(); }
  static void TearDownTestSuite() { live_.reset(); }
  static devservice::DevService& service() { return **live_; }
  static HostRecorder& recorder() { return HostRecorder::instance(); }

  void SetUp() override {
    recorder().clear();
    service().clear_faults();
    ASSERT_TRUE(log_in(kSlot, data_.path(), service(), user_));
    service().clear_requests();
  }
  void TearDown() override {
    service().set_refuse_connections(false);
    crateway_close(kSlot);
  }

  crateway_request* get(const std::string& path, void* user_data = nullptr) {
    return crateway_query(kSlot, path.c_str(), user_data, CRATEWAY_METHOD_GET, nullptr, nullptr, 0,
                          nullptr, nullptr, 0, nullptr);
  }

  // The result carrying user_data.
  std::optional<ResultEvent> result_for(void* user_data) {
    return recorder().wait_result([=](const ResultEvent& e) { return e.user_data == user_data; });
  }

  // Answers every request below path with status and body.
  void answer(const std::string& path, int status, const std::string& body) {
    devservice::Fault fault = make_fault(status);
    fault.body = body;
    service().set_fault("/v4" + path, fault);
  }

  static std::unique_ptr<LiveService> live_;
  int64_t user_ = devservice::kDefaultUserId;
  TempFolder data_;
};

inline std::unique_ptr<LiveService> CatalogTest::live_;

inline void* tag(int n) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(n));
}

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_CATALOG_CATALOG_FIXTURE_H
