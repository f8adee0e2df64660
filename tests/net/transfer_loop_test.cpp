// The transfer loop that carries every request of the plug-in: requests in flight add no thread,
// a raised cancel signal wakes a transfer that nothing else would wake, each request's calls
// arrive in order while others run beside it, and a callback that takes its time holds up
// neither another request's answer nor its own bytes, and leaves no thread behind once it is
// over.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/cancel_signal.h"
#include "net/transport_code.h"
#include "service_fixture.h"
#include "support/process_threads.h"

namespace crateway::testing {
namespace {

using namespace std::chrono_literals;

std::string test_bytes(int64_t length) {
  return devservice::DevService::audio_bytes(devservice::kTestBytesSeed, 0, length);
}

// A TCP port on the loopback interface that takes connections into its backlog and never says a
// word: a TLS handshake there waits for ever.
class SilentPort {
 public:
  SilentPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 128) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/silent"; }

 private:
  int fd_;
  int port_ = 0;
};

using TransferLoop = ServiceFixture;

TEST_F(TransferLoop, ManyRequestsInFlightAddNoThreadAndACancelSignalEndsThemAtOnce) {
  ASSERT_EQ(send("/_test/echo").status, 200);  // the loop and its delivery thread run
  SilentPort silent;
  networking toward_silence(silent.url(), service().ca_file());
  const int before = thread_count();
  const auto cancel = std::make_shared<CancelSignal>();
  constexpr int kRequests = 40;
  std::vector<std::unique_ptr<AnswerRecorder>> recorders;
  for (int n = 0; n < kRequests; ++n) {
    recorders.push_back(std::make_unique<AnswerRecorder>());
    if (n % 2 == 0) {
      layer().fetch(silent.url(), AnswerRecorder::record, recorders.back().get(), cancel);
    } else {
      toward_silence.send(ApiRequest("/x"), AnswerRecorder::record, recorders.back().get(), cancel);
    }
  }
  std::this_thread::sleep_for(300ms);  // every request under way
  EXPECT_LE(thread_count(), before) << named_thread_count("cw-net") << " threads of the layer";

  cancel->raise();
  for (const auto& recorder : recorders) {
    // A bound on a hang: nothing but the signal can end a handshake that waits for ever.
    ASSERT_TRUE(recorder->wait_until_ended(2s));
    EXPECT_EQ(recorder->calls().size(), 1u);
    EXPECT_EQ(recorder->last_call().status, kTransportCanceled);
  }
}

TEST_F(TransferLoop, EachRequestGetsItsCallsInOrderWhileOthersRunBesideIt) {
  constexpr int kFetches = 8;
  constexpr int32_t kLength = 3'000'000;
  std::vector<std::unique_ptr<AnswerRecorder>> recorders;
  for (int n = 0; n < kFetches; ++n) {
    recorders.push_back(std::make_unique<AnswerRecorder>());
    const std::string kind = n % 2 == 0 ? "bytes" : "chunked";
    layer().fetch(service().base_url() + "/_test/" + kind + "/" + std::to_string(kLength),
                  AnswerRecorder::record, recorders.back().get());
  }
  for (const auto& recorder : recorders) {
    ASSERT_TRUE(recorder->wait_until_ended());
    const auto calls = recorder->calls();
    ASSERT_GE(calls.size(), 2u);
    int64_t received = 0;
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
      ASSERT_EQ(calls[i].status, kTransportProgress) << "the final call comes last, once";
      received += calls[i].length;
      ASSERT_EQ(calls[i].received, received) << "blocks in the order they arrived";
    }
    EXPECT_EQ(calls.back().status, 200);
    EXPECT_EQ(calls.back().length, kLength);
    EXPECT_TRUE(recorder->progress_bytes() == test_bytes(kLength));
  }
}

// Holds its request's first call until the test lets it go, as a callback does that waits for
// a lock or a disk.
struct HeldCallback {
  AnswerRecorder recorder{AnswerRecorder::Options{0, true}};
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;

  static bool on_answer(void* context, const ApiResponse& response) {
    auto& self = *static_cast<HeldCallback*>(context);
    {
      std::unique_lock<std::mutex> lock(self.mutex);
      if (!self.entered) {
        self.entered = true;
        self.changed.notify_all();
        self.changed.wait(lock, [&self] { return self.released; });
      }
    }
    return AnswerRecorder::record(&self.recorder, response);
  }
  bool wait_entered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [this] { return entered; });
  }
  void release() {
    const std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST_F(TransferLoop, SlowCallbackHoldsUpNeitherAnotherRequestNorItsOwnBytesNorAThreadForLong) {
  constexpr int32_t kLength = 20'000'000;  // well beyond what the loop keeps for a lagging callback
  HeldCallback held;
  layer().fetch(service().base_url() + "/_test/bytes/" + std::to_string(kLength),
                &HeldCallback::on_answer, &held);
  ASSERT_TRUE(held.wait_entered());

  AnswerRecorder other;
  layer().send(ApiRequest("/_test/bytes/100000"), AnswerRecorder::record, &other);
  // A bound far beyond the answer's time, but short of the 60 s that would pass for a hang.
  const bool answered = other.wait_until_ended(10s);
  std::this_thread::sleep_for(300ms);  // time for the held request's receive to run ahead
  held.release();
  ASSERT_TRUE(answered) << "the other request waited for the held callback";
  EXPECT_EQ(other.last_call().status, 200);
  EXPECT_EQ(other.last_call().length, 100000);

  ASSERT_TRUE(held.recorder.wait_until_ended());
  EXPECT_EQ(held.recorder.last_call().status, 200);
  EXPECT_EQ(held.recorder.last_call().length, kLength);
  EXPECT_TRUE(held.recorder.progress_bytes() == test_bytes(kLength));
  // The delivery thread started beside the held callback is not kept for the layer's life.
  EXPECT_TRUE(wait_for_named_thread_count("cw-net-answers", 1))
      << named_thread_count("cw-net-answers") << " delivery threads once the callback returned";
}

}  // namespace
}  // namespace crateway::testing
