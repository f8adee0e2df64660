// The track store on loopback HTTPS beside the curl command line, and its reader beside pread.
//
// Download: from open to the first progress notification whose readable count is above 0, and
// to completion, for the 50 MB benchmark track; curl fetches the same location answer and then
// the audio (into a file in the same folder for the full download, or until its first 32 KiB
// and one byte for the first-byte yardstick). Reading: a complete 50 MB file read through a reader
// in 4 KiB and 64 KiB requests, beside pread of the same file in 1024-byte blocks. The ratios
// against the yardsticks are printed after the run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_world.h"
#include "curl_command.h"
#include "json/json.h"

namespace crateway::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kTrack = devservice::kBenchTrack50MB;
constexpr int64_t kTrackBytes = devservice::kBenchTrack50MBLength;
// Every benchmark runs in repetitions that are interleaved with those of the others (see main),
// so that a machine busy with other work slows the library and its yardstick alike.
constexpr int kRepetitions = 5;

// Per-iteration figures of every benchmark, for the ratios at the end.
std::map<std::string, std::vector<double>>& figures() {
  // The benchmarks append seconds under fixed keys and print_ratios looks up the same keys. A key
  // that differs between the two creates an empty list, and its ratio then prints as 0.
  static std::map<std::string, std::vector<double>> all;
  return all;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives 3. An empty list gives 0, which print_ratios takes as "not measured".
double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The host's track callback for one open: when the first readable byte and the end came.
struct DownloadWatch {
  // Guards the fields below: dispatch writes them under it and the waiting benchmark reads them
  // under it.
  std::mutex mutex;
  std::condition_variable ended;
  // The zero time point means that no readable byte has been reported yet.
  Clock::time_point first_readable{};
  Clock::time_point end{};
  // -1 means still running; the waits below end when dispatch stores another code.
  int32_t code = -1;

  static void dispatch(Client*, void* user_data, int64_t, int32_t code, int32_t, int32_t available,
                       ReaderHandle) {
    auto& watch = *static_cast<DownloadWatch*>(user_data);
    const std::lock_guard<std::mutex> hold(watch.mutex);
    // Only the first progress report with readable bytes sets the time. Counts of 0, 100 and 200
    // set it at 100, and the report of 200 leaves it alone.
    if (code == 1 && available > 0 && watch.first_readable == Clock::time_point{}) {
      watch.first_readable = Clock::now();
    } else if (code != 1) {
      // Taken here and not after the wait, so that the time the benchmark thread needs to wake up
      // is not counted as download time.
      watch.end = Clock::now();
      watch.code = code;
      watch.ended.notify_all();
    }
  }
};

// Each iteration makes a new BenchUser, so the track is never already stored, and it does so
// before the clock starts, so creating the folder and the database is not measured.
void BM_StoreDownload50MB(benchmark::State& state) {
  for (auto _ : state) {
    BenchUser user;
    DownloadWatch watch;
    ReaderNotification notification;
    notification.dispatcher = &DownloadWatch::dispatch;
    notification.user_data = &watch;
    notification.track_id = kTrack;
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<AssetReader> reader = user.store().open(kTrack, notification);
    std::unique_lock<std::mutex> hold(watch.mutex);
    // The predicate is checked before sleeping, so a download that ended before this line is not
    // missed. After two minutes the code is still -1, which the next check treats as a failure.
    watch.ended.wait_for(hold, std::chrono::minutes(2), [&] { return watch.code != -1; });
    if (reader == nullptr || watch.code != 0) {
      state.SkipWithError("the download failed");
      return;
    }
    const double total = std::chrono::duration<double>(watch.end - start).count();
    const double first = std::chrono::duration<double>(watch.first_readable - start).count();
    // Released before close() so that a notification arriving meanwhile can still take the mutex
    // in dispatch.
    hold.unlock();
    state.SetIterationTime(total);
    figures()["store first readable s"].push_back(first);
    figures()["store complete s"].push_back(total);
    user.store().close(reader->handle());
  }
  state.SetBytesProcessed(state.iterations() * kTrackBytes);
  // The list is not cleared between repetitions, so this is the median of all iterations so far: 3
  // after the first repetition, 15 after the fifth.
  state.counters["first_readable_ms"] = median(figures()["store first readable s"]) * 1000;
}

// Shared by the location request and the audio request, so that both trust the service's CA file
// and neither asks to keep its connection. The bearer token is added for the location request
// alone.
std::vector<std::string> curl_common() {
  BenchService& bench = BenchService::instance();
  return {"-sS", "--cacert", bench.service().ca_file(), "-H", "Connection: close"};
}

// The location of the benchmark track as curl gets it, or "".
std::string curl_location() {
  BenchService& bench = BenchService::instance();
  std::vector<std::string> arguments = curl_common();
  arguments.insert(arguments.end(), {"-H", "Authorization: " + bench.bearer(), "-H",
                                     std::string("X-FLOW-DEVICE-ID: ") + kBenchDeviceId,
                                     fmt::format("{}/catalog/tracks/{}/download/?meta=true",
                                                 bench.service().base_url(), kTrack)});
  const CurlRun run = run_curl(arguments);
  const JsonPtr answer(run.ok ? json_parse(run.output.c_str()) : nullptr);
  const JsonValue* location = answer ? json_get_string(answer.get(), "location") : nullptr;
  // A failed curl, an unreadable answer and a missing field all end as "", which callers check
  // before using it. The text is copied into the result before answer, which owns it, is
  // destroyed.
  return location != nullptr ? location->value.string : "";
}

// The measured time covers two curl processes, one for the location and one for the audio. The
// clock is read before the size check and the removal of the file, so neither counts.
void BM_CurlDownload50MB(benchmark::State& state) {
  const harness::TempFolder folder("crateway-store-bench-curl");
  const std::string file = folder.file("950.curl");
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::string location = curl_location();
    std::vector<std::string> arguments = curl_common();
    arguments.insert(arguments.end(), {"-o", file, location});
    if (location.empty() || !run_curl(arguments).ok) {
      state.SkipWithError("curl failed");
      break;
    }
    const double total = seconds_since(start);
    state.SetIterationTime(total);
    figures()["curl complete s"].push_back(total);
    if (std::filesystem::file_size(file) != static_cast<uintmax_t>(kTrackBytes)) {
      state.SkipWithError("curl fetched a short file");
      break;
    }
    std::filesystem::remove(file);
  }
  state.SetBytesProcessed(state.iterations() * kTrackBytes);
}

void BM_CurlFirst32KiB(benchmark::State& state) {
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::string location = curl_location();
    std::vector<std::string> arguments = curl_common();
    arguments.push_back(location);
    if (location.empty() || !run_curl_until(arguments, kFirstReadableBytes)) {
      state.SkipWithError("curl failed");
      break;
    }
    const double first = seconds_since(start);
    state.SetIterationTime(first);
    figures()["curl first 32 KiB s"].push_back(first);
  }
}

// A user folder holding the complete benchmark track, made once.
BenchUser& stored_track() {
  // Both statics are initialised on the first call, which therefore waits for the download.
  // Callers call this before their timed loop, so the download stays out of their figures.
  static BenchUser user;
  static const bool loaded = [] {
    DownloadWatch watch;
    ReaderNotification notification;
    notification.dispatcher = &DownloadWatch::dispatch;
    notification.user_data = &watch;
    const std::shared_ptr<AssetReader> reader = user.store().open(kTrack, notification);
    std::unique_lock<std::mutex> hold(watch.mutex);
    watch.ended.wait_for(hold, std::chrono::minutes(2), [&] { return watch.code != -1; });
    return reader != nullptr && watch.code == 0;
  }();
  (void)loaded;
  return user;
}

void BM_ReaderRead(benchmark::State& state) {
  BenchUser& user = stored_track();
  const std::shared_ptr<AssetReader> reader = user.store().open(kTrack, ReaderNotification{});
  const int32_t chunk = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  for (auto _ : state) {
    int64_t total = 0;
    uint8_t end_flag = 0;
    for (int32_t position = 0;;) {
      const int32_t got = reader->read(buffer.data(), position, chunk, &end_flag);
      if (got <= 0) {
        break;
      }
      // Advances by what was returned and not by chunk, so a short read is continued at the right
      // byte.
      position += got;
      total += got;
    }
    // An error also ends the loop above; without this check a pass cut short would be reported as
    // a very fast one.
    if (total != kTrackBytes) {
      state.SkipWithError("the reader did not read the whole track");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  user.store().close(reader->handle());
  state.SetBytesProcessed(state.iterations() * kTrackBytes);
}

void BM_Pread1024(benchmark::State& state) {
  BenchUser& user = stored_track();
  const int descriptor = open(user.track_path(kTrack).c_str(), O_RDONLY | O_CLOEXEC);
  char block[1024];
  for (auto _ : state) {
    int64_t total = 0;
    // The last block may be short, and pread returns only what is left: 2500 bytes would add up as
    // 1024 + 1024 + 452. If the file could not be opened, each call returns -1 and the total check
    // below fails.
    for (off_t offset = 0; offset < kTrackBytes; offset += 1024) {
      total += pread(descriptor, block, sizeof block, offset);
    }
    if (total != kTrackBytes) {
      state.SkipWithError("pread did not read the whole file");
      break;
    }
    benchmark::DoNotOptimize(block);
  }
  close(descriptor);
  state.SetBytesProcessed(state.iterations() * kTrackBytes);
}

// Bytes per second of every repetition of each benchmark, as Google Benchmark measured them.
class RateCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      // Repetitions also produce mean, median and deviation rows; only the measured runs are kept,
      // or the medians would mix the two. Benchmarks that set no byte count have no such counter
      // and are passed over.
      if (rate != run.counters.end() && run.run_type == Run::RT_Iteration) {
        // Built from the name and argument alone, as in "BM_ReaderRead/4096" or "BM_Pread1024",
        // without the suffixes for manual time or iterations that the console shows.
        rates[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/") +
              run.run_name.args]
            .push_back(rate->second);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> rates;
};

void print_ratios(const RateCollector& collector) {
  // Gives 0 for a benchmark that did not run, for example when a filter left it out.
  const auto rate = [&](const std::string& name) {
    const auto found = collector.rates.find(name);
    return found != collector.rates.end() ? median(found->second) : 0.0;
  };
  const double store_complete = median(figures()["store complete s"]);
  const double curl_complete = median(figures()["curl complete s"]);
  const double store_first = median(figures()["store first readable s"]);
  const double curl_first = median(figures()["curl first 32 KiB s"]);
  const double curl_rate = curl_complete > 0 ? kTrackBytes / curl_complete : 0;
  std::printf("\nRatios (medians of %d interleaved repetitions):\n", kRepetitions);
  std::printf("  curl alone: %.0f MB/s for the location answer and the 50 MB audio\n",
              curl_rate / 1e6);
  // Both sides move the same bytes, so the throughput ratio is the inverse of the time ratio: curl
  // at 90 ms and the store at 100 ms gives 0.900.
  std::printf(
      "  download throughput, store / curl:            %.3f (target >= 0.9; %.0f / %.0f ms)\n",
      store_complete > 0 ? curl_complete / store_complete : 0, store_complete * 1000,
      curl_complete * 1000);
  // Here the times are compared directly, so lower is better: 12 ms against 10 ms gives 1.200.
  std::printf(
      "  time to first readable byte, store / curl:    %.3f (target <= 1.2; %.1f / %.1f ms)\n",
      curl_first > 0 ? store_first / curl_first : 0, store_first * 1000, curl_first * 1000);
  const double pread_rate = rate("BM_Pread1024");
  // These names must match the Arg values registered for BM_ReaderRead, or their rate is found as
  // 0.
  for (const char* name : {"BM_ReaderRead/4096", "BM_ReaderRead/65536"}) {
    std::printf("  %-20s / pread of 1024-byte blocks: %.3f (target >= 0.9)\n", name,
                pread_rate > 0 ? rate(name) / pread_rate : 0);
  }
}

// Manual time makes the library use the value passed to SetIterationTime, which leaves out the
// set-up of each iteration. The fixed count keeps it from choosing its own number of 50 MB
// downloads.
BENCHMARK(BM_StoreDownload50MB)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownload50MB)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlFirst32KiB)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
// Timed by the library itself, which also picks the iteration count, as the loop does nothing but
// read and check.
BENCHMARK(BM_ReaderRead)
    ->Arg(4096)
    ->Arg(65536)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pread1024)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace crateway::bench

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program name, ahead of the user's own arguments, so the same flag given
  // on the command line is parsed later and wins.
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  crateway::bench::RateCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  // Needs the finished run: both the collector's rates and figures() are filled while the
  // benchmarks execute.
  crateway::bench::print_ratios(collector);
  benchmark::Shutdown();
  return 0;
}
