// DevServiceTest: see service_fixture.h.
#include "service_fixture.h"

#include <utility>

namespace crateway::devservice {

// The ASSERT is a fatal failure in SetUp, so GoogleTest skips the test body rather than running it
// against a service that did not start.
void DevServiceTest::SetUp() {
  service_ = std::make_unique<DevService>(state_dir_.path());
  ASSERT_TRUE(service_->start());
}

// Ends the service while state_dir_, a member of the fixture, still exists.
void DevServiceTest::TearDown() {
  service_.reset();
}

Answer DevServiceTest::get(const std::string& path, std::vector<std::string> headers) {
  return fetch(service_->ca_file(), {url(path), std::move(headers)});
}

Answer DevServiceTest::post_form(const std::string& path, const std::string& form) {
  return fetch(service_->ca_file(), {url(path), {}, form});
}

std::string DevServiceTest::authorize(const std::string& extra_parameters) {
  const Answer answer = get(std::string("/auth/o/authorize/?client_id=") + kDemoClientId +
                            "&response_type=code&redirect_uri=" + kRedirectUri + extra_parameters);
  // Not an ASSERT, as the function returns a string; a failed login gives "" to the caller.
  EXPECT_EQ(answer.status, 302);
  const size_t code = answer.location.find("?code=");
  if (code == std::string::npos) {
    return {};
  }
  // 6 is the length of "?code=". From "/callback?code=ab&state=x" this takes "ab"; with no "&"
  // after the code, the count is larger than what is left and substr stops at the end.
  const size_t start = code + 6;
  return answer.location.substr(start, answer.location.find('&', start) - start);
}

// Sends the same client and redirect URI as authorize. The arguments go into the form unencoded,
// so they must need no escaping.
Answer DevServiceTest::grant_code(const std::string& code, const std::string& verifier) {
  return post_form("/auth/o/token/",
                   std::string("client_id=") + kDemoClientId + "&code=" + code + "&redirect_uri=" +
                       kRedirectUri + "&grant_type=authorization_code&code_verifier=" + verifier);
}

Answer DevServiceTest::grant_refresh(const std::string& refresh_token) {
  return post_form("/auth/o/token/", std::string("client_id=") + kDemoClientId + "&refresh_token=" +
                                         refresh_token + "&grant_type=refresh_token");
}

// Takes a token straight from the service, so tests that only need to be signed in skip the login;
// each call issues new ones.
std::string DevServiceTest::bearer() {
  return "Authorization: Bearer " + service_->issue_tokens().access_token;
}

}  // namespace crateway::devservice
