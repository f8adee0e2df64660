// The library through its C entry points beside its yardsticks, all against the reference
// service on loopback HTTPS:
//   - track download (crateway_opentrack of the 5 MB and 50 MB benchmark tracks, from a fresh
//     login) beside curl fetching the location answer and then the audio, each on its own
//     connection: time to the first readable byte and to completion; curl's first-byte
//     yardstick is its two requests plus the first 32 KiB and one byte of audio; and processor
//     time per MB: of the request layer's threads (named "cw-net...", schedstat) beside curl's
//     own for the audio (its process, start-up included), and of the whole process (the
//     service's part included) beside curl's with the service's time serving it;
//   - crateway_readtrack of a stored 50 MB track in 4 KiB and 64 KiB requests beside pread of
//     the same bytes in the same requests (and in 1 KiB requests, the reader's block size), and
//     beside pread of the file as the library stored it (the page cache holds a file written in
//     the pieces a download brings in smaller pages than one written at once);
//   - a download of the 10 MB track cut at half by the service: how many of its bytes the
//     service sent twice once it resumed, and how long it took;
//   - crateway_init with a stored login until "Login success." beside curl making the refresh
//     grant and the account request;
//   - position reports: four slots, each with its own track open, report 10 000 positions (ten
//     seconds of one report per millisecond) as fast as the host can call; counts the reports
//     that found their ring record still occupied (lost), checks that the events threads
//     drained every record and applied them to the play records, and measures those threads'
//     processor time per report (from /proc/self/task/<tid>/schedstat);
//   - the threads the plug-in creates while four slots download for ten seconds, and the most
//     it has at once beyond its idle ones;
//   - resident memory with four logged-in slots and with four tracks downloading (run on its own,
//     as the first benchmark of a fresh process, so that the baseline is the process with the
//     service started and nothing else).
// Every figure goes out through Google Benchmark's counters; bench/run_benchmarks.sh runs the
// repetitions interleaved and takes the ratios of medians. Every benchmark closes the slots it
// used before it returns, since interleaving runs them in any order. Runs on the main thread;
// the host harness's recorder takes the callbacks on the library's threads.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "api/slot_table.h"
#include "client/client.h"
#include "curl_command.h"
#include "devservice/dev_service.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "host_harness/linked_plugin.h"
#include "host_harness/live_service.h"
#include "host_harness/temp_folder.h"
#include "json/json.h"

namespace crateway::bench {
namespace {

using harness::HostRecorder;
using harness::TempFolder;
using harness::TrackEvent;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 5;
constexpr int64_t kUser = devservice::kDefaultUserId;

// The reference service of the whole run, in this process.
harness::LiveService& live() {
  struct WithoutDeviceWindow {
    // Successive logins come from fresh data folders, hence new devices of the same users: no
    // device may hold a user between measurements.
    WithoutDeviceWindow() { service->set_device_window_ms(0); }
    harness::LiveService service;
  };
  static WithoutDeviceWindow run;
  return run.service;
}

// One open as the host's track callback reports it: a user data of its own, and the length of
// the recorder's track log when it was made, so that waits look at its events alone.
struct TrackOpen {
  TrackOpen() : tag(reinterpret_cast<void*>(++opens)), from(recorder().track_log().size()) {}

  static HostRecorder& recorder() { return HostRecorder::instance(); }

  // The event that ended the load, when the whole track arrived within limit.
  std::optional<TrackEvent> complete(std::chrono::seconds limit) const {
    const auto end = recorder().wait_track(
        [this](const TrackEvent& e) {
          return e.user_data == tag && e.code != CRATEWAY_LOAD_PROGRESS;
        },
        limit, from);
    return end && end->code == CRATEWAY_LOAD_COMPLETE ? end : std::nullopt;
  }

  // The first report with readable bytes.
  std::optional<TrackEvent> first_readable(std::chrono::seconds limit) const {
    return recorder().wait_track(
        [this](const TrackEvent& e) {
          return e.user_data == tag && e.available > 0 &&
                 (e.code == CRATEWAY_LOAD_PROGRESS || e.code == CRATEWAY_LOAD_COMPLETE);
        },
        limit, from);
  }

  inline static intptr_t opens = 0;
  void* const tag;
  const size_t from;
};

double seconds_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

int64_t track_length(int64_t track) {
  return devservice::DevService::audio_length(track);
}

// --- Processor time ---

// Of the threads whose name starts with prefix, in nanoseconds (/proc/self/task/<tid>).
double named_threads_cpu_ns(const std::string& prefix) {
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::ifstream stat(entry.path() / "schedstat");
    uint64_t on_cpu = 0;
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0 && stat >> on_cpu) {
      total += static_cast<double>(on_cpu);
    }
  }
  return total;
}

// Of the process (RUSAGE_SELF) or of its ended children (RUSAGE_CHILDREN), in nanoseconds.
double rusage_cpu_ns(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto ns = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e9 + static_cast<double>(time.tv_usec) * 1e3;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Processor time per MB over the iterations of a download benchmark.
benchmark::Counter per_mb(double total_ns, const benchmark::State& state, int64_t bytes) {
  const double mb = static_cast<double>(state.iterations()) * static_cast<double>(bytes) / 1e6;
  return benchmark::Counter(mb > 0 ? total_ns / mb : 0);
}

// --- Track download ---

void BM_OpenTrack(benchmark::State& state) {
  const int64_t track = state.range(0);
  double first_total = 0;
  double layer_ns = 0;
  double process_ns = 0;
  for (auto _ : state) {
    const TempFolder folder("crateway-host-bench-open");
    if (!live().log_in(0, folder.path(), kUser)) {
      state.SkipWithError("login failed");
      break;
    }
    const TrackOpen open;
    const double layer_before = named_threads_cpu_ns("cw-net");
    const double process_before = rusage_cpu_ns(RUSAGE_SELF);
    const Clock::time_point start = Clock::now();
    crateway_reader* reader = crateway_opentrack(0, track, open.tag);
    const auto complete = reader != nullptr ? open.complete(std::chrono::minutes(2)) : std::nullopt;
    if (complete) {
      layer_ns += named_threads_cpu_ns("cw-net") - layer_before;
      process_ns += rusage_cpu_ns(RUSAGE_SELF) - process_before;
      state.SetIterationTime(seconds_between(start, complete->time));
      first_total += seconds_between(start, open.first_readable(std::chrono::seconds(0))->time);
    }
    if (reader != nullptr) {
      crateway_closetrack(0, reader);
    }
    crateway_close(0);
    if (!complete) {
      state.SkipWithError("the download failed");
      break;
    }
  }
  state.counters["first_readable_s"] =
      benchmark::Counter(first_total, benchmark::Counter::kAvgIterations);
  state.counters["layer_cpu_ns_per_mb"] = per_mb(layer_ns, state, track_length(track));
  state.counters["process_cpu_ns_per_mb"] = per_mb(process_ns, state, track_length(track));
  state.SetBytesProcessed(state.iterations() * track_length(track));
}

std::vector<std::string> curl_common() {
  return {"-sS", "--cacert", live()->ca_file(), "-H", "Connection: close"};
}

const std::string& curl_bearer() {
  static const std::string bearer = "Authorization: Bearer " + live()->issue_tokens().access_token;
  return bearer;
}

std::string curl_location(int64_t track) {
  std::vector<std::string> arguments = curl_common();
  arguments.insert(arguments.end(), {"-H", curl_bearer(), "-H", "X-FLOW-DEVICE-ID: curl-device",
                                     fmt::format("{}/catalog/tracks/{}/download/?meta=true",
                                                 live()->base_url(), track)});
  const CurlRun run = run_curl(arguments);
  const JsonPtr answer(run.ok ? json_parse(run.output.c_str()) : nullptr);
  const JsonValue* location = answer ? json_get_string(answer.get(), "location") : nullptr;
  return location != nullptr ? location->value.string : "";
}

void BM_CurlDownload(benchmark::State& state) {
  const int64_t track = state.range(0);
  const TempFolder folder("crateway-host-bench-curl");
  const std::string file = folder.file(fmt::format("{}.curl", track));
  double curl_ns = 0;
  double process_ns = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::string location = curl_location(track);
    std::vector<std::string> arguments = curl_common();
    arguments.insert(arguments.end(), {"-o", file, location});
    const double curl_before = rusage_cpu_ns(RUSAGE_CHILDREN);
    const double process_before = rusage_cpu_ns(RUSAGE_SELF);
    if (location.empty() || !run_curl(arguments).ok ||
        std::filesystem::file_size(file) != static_cast<uintmax_t>(track_length(track))) {
      state.SkipWithError("curl failed");
      break;
    }
    const double curl_used = rusage_cpu_ns(RUSAGE_CHILDREN) - curl_before;
    curl_ns += curl_used;
    process_ns += rusage_cpu_ns(RUSAGE_SELF) - process_before + curl_used;
    state.SetIterationTime(seconds_between(start, Clock::now()));
    std::filesystem::remove(file);
  }
  state.counters["curl_cpu_ns_per_mb"] = per_mb(curl_ns, state, track_length(track));
  state.counters["process_cpu_ns_per_mb"] = per_mb(process_ns, state, track_length(track));
  state.SetBytesProcessed(state.iterations() * track_length(track));
}

void BM_CurlFirst32KiB(benchmark::State& state) {
  const int64_t track = state.range(0);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::string location = curl_location(track);
    std::vector<std::string> arguments = curl_common();
    arguments.push_back(location);
    if (location.empty() || !run_curl_until(arguments, kFirstReadableBytes)) {
      state.SkipWithError("curl failed");
      break;
    }
    state.SetIterationTime(seconds_between(start, Clock::now()));
  }
}

// --- Reading a stored track ---

constexpr int64_t kReadTrack = devservice::kBenchTrack50MB;

void BM_ReadTrack(benchmark::State& state) {
  const TempFolder folder("crateway-host-bench-read");
  const TrackOpen open;
  crateway_reader* reader = nullptr;
  if (live().log_in(1, folder.path(), kUser)) {
    reader = crateway_opentrack(1, kReadTrack, open.tag);
  }
  if (reader == nullptr || !open.complete(std::chrono::minutes(2))) {
    state.SkipWithError("the track could not be stored");
  } else {
    const int32_t chunk = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    for (auto _ : state) {
      int64_t total = 0;
      uint8_t end_flag = 0;
      for (int32_t position = 0;;) {
        const int32_t got =
            crateway_readtrack(1, reader, buffer.data(), position, chunk, &end_flag);
        if (got <= 0) {
          break;
        }
        position += got;
        total += got;
      }
      if (total != devservice::kBenchTrack50MBLength) {
        state.SkipWithError("crateway_readtrack did not read the whole track");
        break;
      }
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  if (reader != nullptr) {
    crateway_closetrack(1, reader);
  }
  crateway_close(1);
  state.SetBytesProcessed(state.iterations() * devservice::kBenchTrack50MBLength);
}

// The same bytes in a file of this process's own, read with pread in the same requests.
const std::string& pread_file() {
  static const TempFolder folder("crateway-host-bench-pread");
  static const std::string file = [] {
    const std::string path = folder.file("950.raw");
    std::ofstream(path, std::ios::binary)
        << devservice::DevService::audio_bytes(kReadTrack, 0, devservice::kBenchTrack50MBLength);
    return path;
  }();
  return file;
}

void BM_Pread(benchmark::State& state) {
  const int descriptor = open(pread_file().c_str(), O_RDONLY | O_CLOEXEC);
  const size_t chunk = static_cast<size_t>(state.range(0));
  std::vector<char> buffer(chunk);
  for (auto _ : state) {
    int64_t total = 0;
    for (off_t offset = 0;; offset += static_cast<off_t>(chunk)) {
      const ssize_t got = pread(descriptor, buffer.data(), chunk, offset);
      if (got <= 0) {
        break;
      }
      total += got;
    }
    if (total != devservice::kBenchTrack50MBLength) {
      state.SkipWithError("pread did not read the whole file");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  close(descriptor);
  state.SetBytesProcessed(state.iterations() * devservice::kBenchTrack50MBLength);
}

// The 50 MB track's file as the library stored it, downloaded once on slot 3.
const std::string& stored_track_file() {
  struct StoredTrack {
    StoredTrack() {
      const TrackOpen open;
      if (live().log_in(3, folder.path(), kUser + 3)) {
        crateway_reader* reader = crateway_opentrack(3, kReadTrack, open.tag);
        if (reader != nullptr && open.complete(std::chrono::minutes(2))) {
          path = fmt::format("{}/{}/tr/{}.trk", folder.path(), kUser + 3, kReadTrack);
        }
        if (reader != nullptr) {
          crateway_closetrack(3, reader);
        }
      }
      crateway_close(3);
    }
    TempFolder folder{"crateway-host-bench-stored"};
    std::string path;
  };
  static const StoredTrack stored;
  return stored.path;
}

void BM_PreadStoredTrack(benchmark::State& state) {
  const std::string& path = stored_track_file();
  const int descriptor = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    state.SkipWithError("the track could not be stored");
    return;
  }
  const size_t chunk = static_cast<size_t>(state.range(0));
  std::vector<char> buffer(chunk);
  for (auto _ : state) {
    int64_t total = 0;
    for (off_t offset = 0; total < devservice::kBenchTrack50MBLength;
         offset += static_cast<off_t>(chunk)) {
      const ssize_t got = pread(descriptor, buffer.data(), chunk, offset);
      if (got <= 0) {
        break;
      }
      total += got;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  close(descriptor);
  state.SetBytesProcessed(state.iterations() * devservice::kBenchTrack50MBLength);
}

// --- A download cut in the middle ---

void BM_ResumedDownload(benchmark::State& state) {
  devservice::DevService& service = *live();
  constexpr int64_t kTrack = devservice::kBenchTrack10MB;
  constexpr int64_t kLength = devservice::kBenchTrack10MBLength;
  double fetched_twice = 0;
  for (auto _ : state) {
    const TempFolder folder("crateway-host-bench-resume");
    if (!live().log_in(1, folder.path(), kUser)) {
      state.SkipWithError("the login failed");
      break;
    }
    devservice::Fault cut;
    cut.close_after = kLength / 2;
    cut.remaining = 1;
    service.set_fault("/v4/audio/", cut);
    const int64_t sent_before = service.audio_bytes_sent(kTrack);
    const TrackOpen open;
    const Clock::time_point start = Clock::now();
    crateway_reader* reader = crateway_opentrack(1, kTrack, open.tag);
    const auto end = reader != nullptr ? open.complete(std::chrono::minutes(1)) : std::nullopt;
    const Clock::time_point finished = Clock::now();
    if (reader != nullptr) {
      crateway_closetrack(1, reader);
    }
    crateway_close(1);
    service.clear_faults();
    if (!end) {
      state.SkipWithError("the cut download did not complete");
      break;
    }
    state.SetIterationTime(seconds_between(start, finished));
    fetched_twice +=
        static_cast<double>(service.audio_bytes_sent(kTrack) - sent_before - kLength) / kLength;
  }
  state.counters["fetched_twice_fraction"] =
      fetched_twice / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}

// --- Start with a stored login ---

// A data folder holding a stored login, made on first use (a failed login shows as a failed
// measurement).
const std::string& stored_login_folder() {
  struct StoredLogin {
    StoredLogin() {
      live().log_in(2, folder.path(), kUser);
      crateway_close(2);
    }
    TempFolder folder{"crateway-host-bench-login"};
  };
  static const StoredLogin stored;
  return stored.folder.path();
}

void BM_StoredLogin(benchmark::State& state) {
  const std::string& folder = stored_login_folder();
  HostRecorder& recorder = HostRecorder::instance();
  recorder.attach(harness::linked_plugin(), 2);
  for (auto _ : state) {
    const size_t seen = recorder.status_log().size();
    const Clock::time_point start = Clock::now();
    const bool ok = harness::init_slot(harness::linked_plugin(),
                                       {2, folder, devservice::kDemoClientId}) == CRATEWAY_OK &&
                    recorder.wait_status_code(2, CRATEWAY_STATUS_LOGIN_SUCCESS, seen).has_value();
    const Clock::time_point end = Clock::now();
    crateway_close(2);
    if (!ok) {
      state.SkipWithError("the stored login did not log in");
      break;
    }
    state.SetIterationTime(seconds_between(start, end));
  }
}

void BM_CurlLogin(benchmark::State& state) {
  devservice::DevService& service = *live();
  std::string refresh_token = service.issue_tokens().refresh_token;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::vector<std::string> grant = curl_common();
    grant.insert(
        grant.end(),
        {"-X", "POST", "--data-urlencode", std::string("client_id=") + devservice::kDemoClientId,
         "--data-urlencode", "grant_type=refresh_token", "--data-urlencode",
         "refresh_token=" + refresh_token, service.base_url() + "/auth/o/token/"});
    const CurlRun tokens = run_curl(grant);
    const JsonPtr answer(tokens.ok ? json_parse(tokens.output.c_str()) : nullptr);
    const JsonValue* access = answer ? json_get_string(answer.get(), "access_token") : nullptr;
    const JsonValue* refresh = answer ? json_get_string(answer.get(), "refresh_token") : nullptr;
    if (access == nullptr || refresh == nullptr) {
      state.SkipWithError("curl's refresh grant failed");
      break;
    }
    refresh_token = refresh->value.string;
    std::vector<std::string> account = curl_common();
    account.insert(account.end(),
                   {"-H", std::string("Authorization: Bearer ") + access->value.string,
                    service.base_url() + "/my/account/"});
    if (!run_curl(account).ok) {
      state.SkipWithError("curl's account request failed");
      break;
    }
    state.SetIterationTime(seconds_between(start, Clock::now()));
  }
}

// --- Four decks: position reports and memory ---

constexpr int32_t kDecks = 4;

// Four logged-in slots, closed again when it goes.
class FourSlots {
 public:
  FourSlots() {
    for (int32_t slot = 0; slot < kDecks; ++slot) {
      ok_ = ok_ && live().log_in(slot, folders_[static_cast<size_t>(slot)].path(), kUser + slot);
    }
  }
  ~FourSlots() {
    for (int32_t slot = 0; slot < kDecks; ++slot) {
      if (readers_[static_cast<size_t>(slot)] != nullptr) {
        crateway_closetrack(slot, readers_[static_cast<size_t>(slot)]);
      }
      crateway_close(slot);
    }
  }
  FourSlots(const FourSlots&) = delete;
  FourSlots& operator=(const FourSlots&) = delete;

  bool ok() const { return ok_; }
  // Opens a track on every slot; the four opens.
  const std::array<TrackOpen, kDecks>& open(const std::array<int64_t, kDecks>& tracks) {
    for (int32_t slot = 0; slot < kDecks; ++slot) {
      const auto index = static_cast<size_t>(slot);
      readers_[index] = crateway_opentrack(slot, tracks[index], opens_[index].tag);
      ok_ = ok_ && readers_[index] != nullptr;
    }
    return opens_;
  }

 private:
  bool ok_ = true;
  std::array<TempFolder, kDecks> folders_{
      TempFolder("crateway-host-bench-deck"), TempFolder("crateway-host-bench-deck"),
      TempFolder("crateway-host-bench-deck"), TempFolder("crateway-host-bench-deck")};
  std::array<TrackOpen, kDecks> opens_;
  std::array<crateway_reader*, kDecks> readers_{};
};

// --- Threads while four decks download ---

std::set<long> thread_ids() {
  std::set<long> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(std::stol(entry.path().filename().string()));
  }
  return ids;
}

// Four slots download for ten seconds (the service slowed down to that): the threads the
// plug-in created meanwhile (every thread that appeared, less the service's own, one per
// connection it accepted) and the most it had at once beyond those it had before (less the
// service's connection threads open at the time), sampled every 2 ms.
void BM_FourDownloadsThreads(benchmark::State& state) {
  devservice::DevService& service = *live();
  for (auto _ : state) {
    FourSlots slots;
    if (!slots.ok()) {
      state.SkipWithError("the four slots did not log in");
      break;
    }
    const size_t accepted_before = service.connections().size();
    std::set<long> seen = thread_ids();
    const size_t at_start = seen.size();
    const auto ours = [&service](size_t threads) {
      return static_cast<double>(threads) - static_cast<double>(service.open_connections());
    };
    const double baseline = ours(at_start);
    double most = baseline;
    service.set_audio_rate(5'000'000);
    slots.open({950, 950, 950, 950});
    const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      const std::set<long> now = thread_ids();
      seen.insert(now.begin(), now.end());
      most = std::max(most, ours(now.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    service.set_audio_rate(0);
    const double accepted = static_cast<double>(service.connections().size() - accepted_before);
    state.SetIterationTime(10);
    state.counters["threads_created"] = static_cast<double>(seen.size() - at_start) - accepted;
    state.counters["threads_in_flight"] = most - baseline;
  }
}

// Nanoseconds on the processor of every thread of this process but the calling one.
std::map<long, uint64_t> other_threads_cpu_ns() {
  std::map<long, uint64_t> times;
  const long self = syscall(SYS_gettid);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const long tid = std::stol(entry.path().filename().string());
    std::ifstream stat(entry.path() / "schedstat");
    uint64_t on_cpu = 0;
    if (tid != self && stat >> on_cpu) {
      times[tid] = on_cpu;
    }
  }
  return times;
}

bool ring_drained(const ClientState& state) {
  return std::all_of(state.play.positions.records.begin(), state.play.positions.records.end(),
                     [](const PositionRecord& record) { return record.position.load() == -1; });
}

// The play record of a track in a client, its counted steps and the steps that 0..reports ms
// of continuous play must count (a step per 100 ms bucket left, within the track's length).
std::pair<int32_t, int32_t> counted_steps(ClientState& state, int64_t track, int32_t reports) {
  const ClientLock hold(state.lock.mutex);
  for (const auto& record : state.play.records) {
    if (record->track_id == track) {
      const int32_t buckets = (reports - 1) / static_cast<int32_t>(kHeatmapBucketMs) + 1;
      return {record->counted, std::min(buckets, record->bucket_count) - 1};
    }
  }
  return {-1, 0};
}

constexpr int32_t kReportsPerDeck = 10000;

void BM_PositionReports(benchmark::State& state) {
  const std::array<int64_t, kDecks> tracks{1001, 1002, 1003, 1004};
  FourSlots slots;
  for (const TrackOpen& open : slots.open(tracks)) {
    if (!slots.ok() || !open.complete(std::chrono::minutes(1))) {
      state.SkipWithError("the four decks could not open their tracks");
      return;
    }
  }
  int64_t lost = 0;
  int64_t refused = 0;
  int64_t undrained = 0;
  int64_t miscounted = 0;
  double analytics_ns = 0;
  for (auto _ : state) {
    const auto before = other_threads_cpu_ns();
    std::array<ClientState*, kDecks> clients{};
    for (int32_t slot = 0; slot < kDecks; ++slot) {
      clients[static_cast<size_t>(slot)] = slot_client(slot)->state;
    }
    const Clock::time_point start = Clock::now();
    for (int32_t position = 0; position < kReportsPerDeck; ++position) {
      for (int32_t slot = 0; slot < kDecks; ++slot) {
        ClientState& client = *clients[static_cast<size_t>(slot)];
        const uint32_t next = client.play.positions.counter.load() % kPositionQueueSize;
        lost += client.play.positions.records[next].position.load() != -1 ? 1 : 0;
        refused += crateway_reportPosition(slot, tracks[static_cast<size_t>(slot)], position) != 0;
      }
    }
    state.SetIterationTime(seconds_between(start, Clock::now()));
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    for (ClientState* client : clients) {
      while (!ring_drained(*client) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      undrained += ring_drained(*client) ? 0 : 1;
    }
    // The last report is taken out of the ring before it is applied: give it that moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int32_t slot = 0; slot < kDecks; ++slot) {
      const auto [counted, expected] = counted_steps(
          *clients[static_cast<size_t>(slot)], tracks[static_cast<size_t>(slot)], kReportsPerDeck);
      miscounted += counted == expected ? 0 : 1;
    }
    // The events threads are the four that worked the most meanwhile.
    std::vector<uint64_t> spent;
    for (const auto& [tid, ns] : other_threads_cpu_ns()) {
      const auto earlier = before.find(tid);
      spent.push_back(ns - (earlier != before.end() ? earlier->second : 0));
    }
    std::sort(spent.rbegin(), spent.rend());
    for (size_t i = 0; i < spent.size() && i < kDecks; ++i) {
      analytics_ns += static_cast<double>(spent[i]);
    }
  }
  const double reports = static_cast<double>(state.iterations()) * kDecks * kReportsPerDeck;
  state.counters["reports"] = reports;
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["refused"] = static_cast<double>(refused);
  state.counters["undrained_rings"] = static_cast<double>(undrained);
  state.counters["miscounted_records"] = static_cast<double>(miscounted);
  state.counters["analytics_ns_per_report"] = analytics_ns / reports;
}

// VmRSS of this process in bytes.
double resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stod(line.substr(6)) * 1024;
    }
  }
  return 0;
}

void BM_ResidentMemory(benchmark::State& state) {
  devservice::DevService& service = *live();
  for (auto _ : state) {
    // The service runs in this process: the baseline holds it, started, and nothing else.
    const double before = resident_bytes();
    FourSlots slots;
    if (!slots.ok()) {
      state.SkipWithError("the four slots did not log in");
      break;
    }
    const double initialised = resident_bytes();
    // Slowed down so that the four are still downloading when measured.
    service.set_audio_rate(2'000'000);
    bool readable = true;
    for (const TrackOpen& open : slots.open({950, 950, 950, 950})) {
      readable = readable && open.first_readable(std::chrono::seconds(30));
    }
    readable = readable && slots.ok();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double downloading = resident_bytes();
    service.set_audio_rate(0);
    if (!readable) {
      state.SkipWithError("the four downloads did not start");
      break;
    }
    state.SetIterationTime(1);
    state.counters["rss_before_bytes"] = before;
    state.counters["rss_four_slots_bytes"] = initialised;
    state.counters["rss_four_downloading_bytes"] = downloading;
  }
}

BENCHMARK(BM_OpenTrack)
    ->Arg(905)
    ->Arg(950)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownload)
    ->Arg(905)
    ->Arg(950)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlFirst32KiB)
    ->Arg(905)
    ->Arg(950)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTrack)
    ->Arg(4096)
    ->Arg(65536)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pread)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(65536)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadStoredTrack)
    ->Arg(65536)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResumedDownload)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredLogin)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlLogin)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PositionReports)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentMemory)->UseManualTime()->Iterations(1)->Repetitions(1);
BENCHMARK(BM_FourDownloadsThreads)->UseManualTime()->Iterations(1)->Repetitions(1);

}  // namespace
}  // namespace crateway::bench

BENCHMARK_MAIN();
