// libFuzzer target for the request layer's handling of server answers. The reference service
// runs in the process on a loopback port; each input becomes the raw bytes of its next answer
// (status line, headers, lengths, chunking, cut-offs, anything at all) and one request runs
// through the request layer against it, as a collected answer or as a streamed one. Whatever
// the bytes are, the callback protocol must hold: progress calls whose data and counts agree,
// then exactly one final call with a status the layer may report (200 with the body, another
// HTTP status or a transport code with nothing), and no call after it. A violation aborts.
//
// Input: the first byte picks the request (bit 0: streamed, bits 1-2: the method, bit 3: end
// the connection without a TLS close notification); the rest is the answer. An answer that
// redirects away from the service is skipped: following it would only wait on the network.
//
// Each request runs on the plug-in's transfer loop and is answered on its delivery thread, as
// every request of the plug-in is; the fuzzing thread waits for the final call. The service
// answers on its own threads. Both are set up on the first input and stopped at exit.
#include <strings.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "devservice/dev_service.h"
#include "host_harness/temp_folder.h"
#include "net/answer_delivery.h"
#include "net/connection_pool.h"
#include "net/http_exchange.h"
#include "net/transfer_loop.h"
#include "net/transfer_plan.h"
#include "net/transport_code.h"
#include "net/trust_store.h"

namespace {

using crateway::ApiResponse;
using crateway::devservice::DevService;
using crateway::devservice::Fault;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_server_answers: %s\n", what);
  std::abort();
}

// A hostile answer may announce any length but can never hang a request: the service closes
// every connection right after the bytes, and this bounds the rest.
constexpr long kReceiveTimeoutSeconds = 2;

class Fixture {
 public:
  Fixture() : service_(std::make_unique<DevService>(folder_.path())) {
    if (!service_->start()) {
      fail("the reference service did not start");
    }
    auto settings = std::make_shared<crateway::net::TransportSettings>();
    settings->trust = std::make_shared<crateway::net::TrustStore>(service_->ca_file());
    settings->connections = std::make_shared<crateway::net::ConnectionPool>();
    settings->receive_timeout_seconds = kReceiveTimeoutSeconds;
    settings_ = std::move(settings);
    origin_ = *crateway::net::url_origin(service_->base_url());
  }

  DevService& service() { return *service_; }
  const std::shared_ptr<const crateway::net::TransportSettings>& settings() const {
    return settings_;
  }
  crateway::net::TransferLoop& loop() { return *loop_; }
  const std::string& origin() const { return origin_; }

 private:
  crateway::harness::TempFolder folder_{"fuzz_server_answers"};
  std::unique_ptr<DevService> service_;
  std::shared_ptr<const crateway::net::TransportSettings> settings_;
  std::shared_ptr<crateway::net::TransferLoop> loop_ = crateway::net::TransferLoop::shared();
  std::string origin_;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Whether any line of the answer that reads as a Location header leads off the service.
bool redirects_elsewhere(std::string_view answer, const std::string& from,
                         const std::string& origin) {
  while (!answer.empty()) {
    const size_t end = answer.find('\n');
    const std::string_view line = answer.substr(0, end);
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string_view name = trim(line.substr(0, colon));
    if (name.size() != 8 || strncasecmp(name.data(), "location", 8) != 0) {
      continue;
    }
    const auto target =
        crateway::net::resolve_location(from, std::string(trim(line.substr(colon + 1))));
    if (target && crateway::net::url_origin(*target) != origin) {
      return true;
    }
  }
  return false;
}

// What the callback saw of one request. finals is guarded by mutex; the rest belongs to the
// delivery thread.
struct Observer {
  std::mutex mutex;
  std::condition_variable settled;
  bool streamed = false;
  int finals = 0;
  int64_t streamed_bytes = 0;
  int32_t last_received = 0;
};

bool is_reportable_final(int32_t status) {
  const bool transport =
      status >= crateway::kTransportOutOfMemory && status <= crateway::kTransportCanceled;
  const bool http = status >= 100 && status <= 999 && (status < 201 || status > 299);
  return transport || http;
}

void check_progress(Observer& observer, const ApiResponse& response) {
  if (response.data == nullptr || response.length <= 0 || response.received < 0) {
    fail("a progress call without data");
  }
  if (observer.streamed) {
    if (static_cast<size_t>(response.length) > crateway::net::kStreamBlockBytes) {
      fail("a streamed block over the block size");
    }
    observer.streamed_bytes += response.length;
    if (response.received != observer.streamed_bytes) {
      fail("a streamed progress count that does not add up");
    }
  } else {
    if (response.data[response.length] != '\0' || response.received != response.length) {
      fail("a collected body that is not the received bytes, zero-terminated");
    }
    if (response.received < observer.last_received) {
      fail("a collected body that shrank");
    }
  }
  observer.last_received = response.received;
}

void check_final(const Observer& observer, const ApiResponse& response) {
  if (!is_reportable_final(response.status)) {
    fail("a final status that the layer may not report");
  }
  if (response.announced < 0 || response.received < 0) {
    fail("negative counts");
  }
  if (response.status != 200) {
    if (response.data != nullptr || response.length != 0 || !response.headers.empty()) {
      fail("a failed request that still hands over data or headers");
    }
    return;
  }
  if (observer.streamed) {
    if (response.data != nullptr || response.length != observer.streamed_bytes) {
      fail("a streamed final call whose total is not the sum of its blocks");
    }
  } else if (response.data == nullptr || response.data[response.length] != '\0' ||
             response.length < observer.last_received) {
    fail("a collected final call without the whole body");
  }
}

bool observe(void* context, const ApiResponse& response) {
  auto& observer = *static_cast<Observer*>(context);
  const std::lock_guard<std::mutex> lock(observer.mutex);
  if (observer.finals != 0) {
    fail("a call after the final call");
  }
  if (response.status == crateway::kTransportProgress) {
    check_progress(observer, response);
  } else {
    check_final(observer, response);
    ++observer.finals;
    observer.settled.notify_one();
  }
  return true;
}

crateway::net::TransferPlan plan_for(uint8_t choice, const std::string& url) {
  static constexpr const char* kMethods[] = {"GET", "POST", "PUT", "DELETE"};
  crateway::net::TransferPlan plan;
  plan.url = url;
  plan.method = kMethods[(choice >> 1) & 3];
  plan.headers = {{"Connection", "close"}, {"Accept-Encoding", "identity"}};
  plan.authorization = "Bearer fuzz-access-token";
  if (plan.method != "GET") {
    plan.body = "grant_type=refresh_token&refresh_token=fuzz";
    plan.content_type = "application/x-www-form-urlencoded";
  }
  plan.streamed = (choice & 1) != 0;
  return plan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) {
    return 0;
  }
  const uint8_t choice = data[0];
  std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string url = fixture.service().base_url() + "/_test/echo";
  if (redirects_elsewhere(answer, url, fixture.origin())) {
    return -1;  // kept out of the corpus
  }
  Fault fault;
  fault.raw_answer = std::move(answer);
  fault.raw_close_notify = (choice & 8) == 0;
  fixture.service().set_fault("/v4/", fault);

  // Every observer outlives the run, so that a call after a request's final call is caught
  // rather than landing in freed memory.
  static std::deque<Observer> observers;
  Observer& observer = observers.emplace_back();
  auto transfer = std::make_unique<crateway::net::Transfer>();
  transfer->plan = plan_for(choice, url);
  transfer->settings = fixture.settings();
  transfer->callback = observe;
  transfer->context = &observer;
  observer.streamed = transfer->plan->streamed;
  fixture.loop().start(std::move(transfer));
  std::unique_lock<std::mutex> lock(observer.mutex);
  observer.settled.wait(lock, [&observer] { return observer.finals != 0; });
  return 0;
}
