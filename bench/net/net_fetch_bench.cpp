// Throughput of a track download through the request layer's streamed fetch,
// next to the curl command line fetching the same audio from the same
// in-process reference service. The layer is expected to reach at least 0.9
// times the command line's bytes per second. Both timings cover connection, TLS
// handshake and body; the command line's is its own measured transfer time, so
// process start-up does not count against it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "devservice/dev_service.h"
#include "host_harness/temp_folder.h"
#include "net/networking.h"

namespace {

using crateway::devservice::DevService;

struct Service {
  Service() : dev(folder.path()) { running = dev.start(); }
  ~Service() { dev.stop(); }
  std::string audio_url() const {
    return dev.base_url() + "/audio/" + std::to_string(crateway::devservice::kBenchTrack50MB);
  }
  crateway::harness::TempFolder folder{"crateway-net-bench"};
  DevService dev;
  bool running = false;
};

Service& service() {
  static Service instance;
  return instance;
}

class Download {
 public:
  static bool on_answer(void* context, const crateway::ApiResponse& response) {
    auto& self = *static_cast<Download*>(context);
    if (response.status == 7) {
      return true;
    }
    const std::lock_guard<std::mutex> lock(self.mutex_);
    self.total_ = response.status == 200 ? response.length : -1;
    self.done_ = true;
    self.ended_.notify_all();
    return true;
  }
  int64_t wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return done_; });
    return total_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  int64_t total_ = 0;
};

void BM_StreamedFetch(benchmark::State& state) {
  if (!service().running) {
    state.SkipWithError("the reference service did not start");
    return;
  }
  crateway::networking layer(service().dev.base_url(), service().dev.ca_file());
  const std::string url = service().audio_url();
  {
    Download warm_up;  // loads the trust store once, as a client's first request does
    layer.fetch(url, Download::on_answer, &warm_up);
    warm_up.wait();
  }
  for (auto _ : state) {
    Download download;
    const auto start = std::chrono::steady_clock::now();
    layer.fetch(url, Download::on_answer, &download);
    if (download.wait() != crateway::devservice::kBenchTrack50MBLength) {
      state.SkipWithError("download failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(state.iterations() * crateway::devservice::kBenchTrack50MBLength);
}
BENCHMARK(BM_StreamedFetch)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CurlCommandLine(benchmark::State& state) {
  if (!service().running) {
    state.SkipWithError("the reference service did not start");
    return;
  }
  const std::string command = "curl -s -o /dev/null -w '%{time_total}' --cacert '" +
                              service().dev.ca_file() + "' '" + service().audio_url() + "'";
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    double seconds = 0;
    if (!output || std::fscanf(output.get(), "%lf", &seconds) != 1 || seconds <= 0) {
      state.SkipWithError("curl failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * crateway::devservice::kBenchTrack50MBLength);
}
BENCHMARK(BM_CurlCommandLine)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
