// ServiceFixture: the reference service running in-process over TLS for the request-layer tests,
// one per test suite, with its requests and faults cleared before every test, and a request layer
// that trusts the service's CA.
#ifndef CRATEWAY_TESTS_NET_SERVICE_FIXTURE_H
#define CRATEWAY_TESTS_NET_SERVICE_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer_recorder.h"
#include "devservice/dev_service.h"
#include "net/networking.h"
#include "support/live_service_test.h"

namespace crateway::testing {

// The value of the first header called name that the service received with request, or null.
inline const std::string* header_value(const devservice::ReceivedRequest& request,
                                       const std::string& name) {
  for (const auto& [header_name, value] : request.headers) {
    if (header_name == name) {
      return &value;
    }
  }
  return nullptr;
}

class ServiceFixture : public LiveServiceTest {
 protected:
  void SetUp() override {
    LiveServiceTest::SetUp();
    layer_ = std::make_unique<networking>(service().base_url(), service().ca_file());
  }

  networking& layer() { return *layer_; }

  // Sends request through layer and waits until it has ended; returns its last call.
  RecordedCall send(const ApiRequest& request, AnswerRecorder& recorder) {
    layer_->send(request, AnswerRecorder::record, &recorder);
    EXPECT_TRUE(recorder.wait_until_ended());
    return recorder.last_call();
  }
  RecordedCall send(const std::string& path) {
    AnswerRecorder recorder;
    return send(ApiRequest(path), recorder);
  }
  RecordedCall fetch(const std::string& url, AnswerRecorder& recorder) {
    layer_->fetch(url, AnswerRecorder::record, &recorder);
    EXPECT_TRUE(recorder.wait_until_ended());
    return recorder.last_call();
  }

  // What the service received, oldest first.
  static std::vector<devservice::ReceivedRequest> received() { return service().requests(); }

 private:
  std::unique_ptr<networking> layer_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_NET_SERVICE_FIXTURE_H
