// A logged-in slot against the in-process reference service, for the catalogue tests: queries
// by path and the service's answers replaced by the test's own.
#ifndef CRATEWAY_TESTS_CATALOG_CATALOG_FIXTURE_H
#define CRATEWAY_TESTS_CATALOG_CATALOG_FIXTURE_H

#include <optional>
#include <string>

#include "crateway/crateway.h"
#include "support/logged_in_test.h"
#include "support/service_faults.h"

namespace crateway::testing {

using harness::ResultEvent;

class CatalogTest : public LoggedInTest {
 protected:
  static constexpr int32_t kSlot = 2;

  explicit CatalogTest(TestClock clock = TestClock::system) : LoggedInTest(kSlot, clock) {}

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
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_CATALOG_CATALOG_FIXTURE_H
