// LiveServiceTest: a test fixture with the reference service running in the test process, one
// service per test suite, with every environment of the library pointed at it. Every test
// starts with the host recorder emptied, the service's faults, request log and play events
// cleared, a user of its own and a fresh data folder (a new device of the service).
//
// Everything runs on the test's thread; the recorder's callbacks arrive on library threads and
// the service answers on its own.
#ifndef CRATEWAY_TESTS_SUPPORT_LIVE_SERVICE_TEST_H
#define CRATEWAY_TESTS_SUPPORT_LIVE_SERVICE_TEST_H

#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "devservice/dev_service.h"
#include "host_harness/host_recorder.h"
#include "host_harness/live_service.h"
#include "host_harness/temp_folder.h"

namespace crateway::testing {

// Tags a request or an open, as a host's user data.
inline void* tag(int n) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(n));
}

class LiveServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static harness::LiveService& live() { return *live_; }
  static devservice::DevService& service() { return **live_; }
  static harness::HostRecorder& recorder() { return harness::HostRecorder::instance(); }

  // A user that no earlier test of this process has used: the service holds a user for the
  // device that last sent a heartbeat, and each test's data folder is a new device.
  static int64_t next_user();

  void SetUp() override;
  void TearDown() override;

  int64_t user_ = 0;
  harness::TempFolder data_;

 private:
  static void reset_service();

  inline static std::unique_ptr<harness::LiveService> live_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_LIVE_SERVICE_TEST_H
