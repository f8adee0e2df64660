// DevServiceTest: a reference service of its own for each test, started in a fresh state folder
// on an ephemeral loopback port, with the requests the tests make of it. Runs on the test
// thread.
#ifndef CRATEWAY_TESTS_DEVSERVICE_SERVICE_FIXTURE_H
#define CRATEWAY_TESTS_DEVSERVICE_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devservice/dev_service.h"
#include "host_harness/temp_folder.h"
#include "https_client.h"

namespace crateway::devservice {

class DevServiceTest : public ::testing::Test {
 protected:
  static constexpr const char* kRedirectUri = "http://127.0.0.1:9/callback";

  void SetUp() override;
  void TearDown() override;

  // path below base_url().
  std::string url(const std::string& path) const { return service_->base_url() + path; }
  Answer get(const std::string& path, std::vector<std::string> headers = {});
  Answer post_form(const std::string& path, const std::string& form);

  // The code of an authorisation of kDemoClientId with the extra parameters.
  std::string authorize(const std::string& extra_parameters);
  Answer grant_code(const std::string& code, const std::string& verifier);
  Answer grant_refresh(const std::string& refresh_token);
  // "Authorization: Bearer <a fresh access token>".
  std::string bearer();

  harness::TempFolder state_dir_{"devservice"};
  std::unique_ptr<DevService> service_;
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TESTS_DEVSERVICE_SERVICE_FIXTURE_H
