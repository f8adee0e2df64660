// The fixture with the in-process service: see live_service_test.h.
#include "support/live_service_test.h"

namespace crateway::testing {

void LiveServiceTest::SetUpTestSuite() {
  live_ = std::make_unique<harness::LiveService>();
}

void LiveServiceTest::TearDownTestSuite() {
  live_.reset();
}

// The counter is shared by all suites in the process and never restarts: the first call gives
// 40001, the next 40002.
int64_t LiveServiceTest::next_user() {
  static int64_t user = 40000;
  return ++user;
}

void LiveServiceTest::reset_service() {
  service().clear_faults();
  service().set_audio_rate(0);
  service().set_ignore_ranges(false);
  service().set_refuse_connections(false);
}

// The service and the recorder outlive a single test, so whatever an earlier test left in them is
// removed here.
void LiveServiceTest::SetUp() {
  recorder().clear();
  reset_service();
  service().clear_requests();
  service().clear_play_events();
  user_ = next_user();
}

void LiveServiceTest::TearDown() {
  reset_service();
}

}  // namespace crateway::testing
