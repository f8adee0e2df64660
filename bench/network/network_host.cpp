// network_host: the host side of the delayed-network benchmark (run_network_bench.sh runs it in
// the host's network namespace). It loads the plug-in through dlopen, as a DJ application does,
// and measures the operations a DJ waits for, beside libcurl making the same requests on one
// connection kept for the operation ("curl kept") and on a connection that is already open
// ("curl warm"):
//   query           crateway_query of a search to its result, with a logged-in client that
//                   has just made requests
//   first_readable  crateway_opentrack of a track not stored to its first readable bytes
//                   (curl: the location request and the first 32 KiB and one byte of audio:
//                   the plug-in's readable count stays 32 KiB behind the received count, so
//                   the first byte is readable once one more than 32 KiB arrived)
//   whole_5mb       crateway_opentrack of the 5 MB track to the complete load
//   seek            a crateway_readtrack 8 MiB into the 50 MB track right after its first
//                   readable bytes, until it returns bytes (curl: a range request there until
//                   4 KiB arrived)
//   stored_login    crateway_init with a stored login to "Login success." (curl: the refresh
//                   grant and the account request)
// Every round logs a new user in from a fresh data folder (so that no track is stored) and runs
// the variants in an order that turns with the round. Prints one line per measurement,
// "<variant>\t<measurement>\t<round>\t<milliseconds>"; for the plug-in also the connections it
// opened and the requests it made during the operation ("plugin_connections",
// "plugin_requests" in place of the milliseconds), from the service's record; and
// "network\trtt\t0\t<ms>" for the median time of a TCP connection to --probe. Runs on its main
// thread; the plug-in calls back on its own threads, into the host harness's recorder.
//
//   network_host --plugin LIB --service-url URL --ca FILE --rounds N --first-user ID
//                [--probe ADDRESS:PORT]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection_census.h"
#include "curl_peer.h"
#include "devservice/dev_service.h"
#include "host_harness/entry_points.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "host_harness/temp_folder.h"

namespace crateway::network_bench {
namespace {

using Clock = std::chrono::steady_clock;
using harness::HostRecorder;
using harness::ResultEvent;
using harness::StatusEvent;
using harness::TrackEvent;

constexpr int32_t kSlot = 0;
constexpr const char* kRedirectUri = harness::kTestRedirectUri;
constexpr std::chrono::seconds kLimit{120};
// The plug-in's readable count stays 32768 bytes behind the received count, so its first
// readable byte needs 32769 to have arrived. Not a rounding matter: the service sends audio in
// TLS records of 16 KiB, and curl stopping at exactly 32768 would wait for one record fewer than
// the plug-in, about half a round trip early in a connection's slow start.
constexpr int64_t kFirstReadableBytes = 32768 + 1;
constexpr int32_t kSeekOffset = 8 << 20;
constexpr int32_t kSeekBytes = 4096;
constexpr int64_t kCurlUser = 990'001;

struct Options {
  std::string plugin;
  std::string service_url;
  std::string ca_file;
  int rounds = 9;
  int64_t first_user = 0;
  std::string probe;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--plugin") {
      options.plugin = value;
    } else if (name == "--service-url") {
      options.service_url = value;
    } else if (name == "--ca") {
      options.ca_file = value;
    } else if (name == "--rounds") {
      options.rounds = std::stoi(value);
    } else if (name == "--first-user") {
      options.first_user = std::stoll(value);
    } else if (name == "--probe") {
      options.probe = value;
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  if (options.plugin.empty() || options.service_url.empty() || options.ca_file.empty() ||
      options.first_user <= 0) {
    throw std::runtime_error(
        "usage: network_host --plugin LIB --service-url URL --ca FILE --rounds N "
        "--first-user ID [--probe ADDRESS:PORT]");
  }
  return options;
}

double ms_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void report(const std::string& variant, const std::string& measurement, int round, double ms) {
  std::printf("%s\t%s\t%d\t%.2f\n", variant.c_str(), measurement.c_str(), round, ms);
  std::fflush(stdout);
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    throw std::runtime_error(what + " failed");
  }
}

// The catalogue track with the shortest audio: its download ends soonest after the measured
// first bytes.
int64_t shortest_track() {
  int64_t best = devservice::kFirstCatalogTrack;
  for (int64_t track = best; track <= devservice::kLastCatalogTrack; ++track) {
    if (devservice::DevService::audio_length(track) < devservice::DevService::audio_length(best)) {
      best = track;
    }
  }
  return best;
}

class PluginRounds {
 public:
  // pages reads the service's record of connections.
  PluginRounds(const harness::EntryPoints& plugin, const Options& options, CurlPeer& pages)
      : plugin_(plugin), options_(options), census_(pages) {
    recorder_.attach(plugin_, kSlot);
  }

  // One round of every measurement for a new user; prints them unless round is 0 (warm-up).
  void run(int round, int64_t user) {
    const harness::TempFolder folder("crateway-network-bench");
    log_in(folder.path(), user);
    measure(round, "query", [&] { return measure_query(); });
    measure(round, "first_readable", [&] { return measure_first_readable(); });
    measure(round, "whole_5mb", [&] { return measure_whole_track(); });
    measure(round, "seek", [&] { return measure_seek(); });
    plugin_.close(kSlot);
    measure(round, "stored_login", [&] { return measure_stored_login(folder.path()); });
  }

 private:
  // Runs one operation between two looks at the service's connections; reports its time and
  // what it used unless round is 0.
  void measure(int round, const char* name, const std::function<double()>& operation) {
    census_.start();
    const double ms = operation();
    const ConnectionUse use = census_.since_start();
    if (round > 0) {
      report("plugin", name, round, ms);
      report("plugin_connections", name, round, static_cast<double>(use.connections));
      report("plugin_requests", name, round, static_cast<double>(use.requests));
    }
  }

  harness::SlotStart start_of(const std::string& folder) const {
    harness::SlotStart start;
    start.slot = kSlot;
    start.data_folder = folder;
    start.client_id = devservice::kDemoClientId;
    return start;
  }

  void log_in(const std::string& folder, int64_t user) {
    const harness::LoginOutcome outcome =
        harness::log_in(plugin_, recorder_, start_of(folder), {options_.ca_file, user}, {}, kLimit);
    check(outcome == harness::LoginOutcome::authorised, "the first login");
  }

  // A tag of its own for every request and track, as the callbacks' user data.
  void* next_tag() { return reinterpret_cast<void*>(++tags_); }

  std::optional<TrackEvent> wait_track(void* tag, bool first_readable) {
    return recorder_.wait_track(
        [tag, first_readable](const TrackEvent& e) {
          return e.user_data == tag &&
                 (first_readable ? e.code != CRATEWAY_LOAD_PROGRESS || e.available > 0
                                 : e.code != CRATEWAY_LOAD_PROGRESS);
        },
        kLimit);
  }

  double measure_query() {
    void* tag = next_tag();
    const char* names[] = {"q"};
    const char* values[] = {"MIDNIGHT"};
    const Clock::time_point start = Clock::now();
    check(plugin_.query(kSlot, "/catalog/search/", tag, CRATEWAY_METHOD_GET, names, values, 1,
                        nullptr, nullptr, 0, nullptr) != nullptr,
          "crateway_query");
    const std::optional<ResultEvent> result =
        recorder_.wait_result([tag](const ResultEvent& e) { return e.user_data == tag; }, kLimit);
    check(result && result->code == CRATEWAY_RESULT_OK, "the query's result");
    return ms_between(start, result->time);
  }

  double measure_first_readable() {
    void* tag = next_tag();
    const Clock::time_point start = Clock::now();
    crateway_reader* reader = plugin_.opentrack(kSlot, shortest_track_, tag);
    const std::optional<TrackEvent> readable = wait_track(tag, true);
    check(reader != nullptr && readable && readable->code == CRATEWAY_LOAD_PROGRESS,
          "the first readable bytes");
    // The rest of the download would slow the next measurement down.
    const std::optional<TrackEvent> end = wait_track(tag, false);
    check(end && end->code == CRATEWAY_LOAD_COMPLETE, "the short track's download");
    plugin_.closetrack(kSlot, reader);
    return ms_between(start, readable->time);
  }

  double measure_whole_track() {
    void* tag = next_tag();
    const Clock::time_point start = Clock::now();
    crateway_reader* reader = plugin_.opentrack(kSlot, devservice::kBenchTrack5MB, tag);
    const std::optional<TrackEvent> end = wait_track(tag, false);
    check(reader != nullptr && end && end->code == CRATEWAY_LOAD_COMPLETE, "the 5 MB download");
    plugin_.closetrack(kSlot, reader);
    return ms_between(start, end->time);
  }

  // The last measurement before crateway_close, which ends the rest of the 50 MB download.
  double measure_seek() {
    void* tag = next_tag();
    crateway_reader* reader = plugin_.opentrack(kSlot, devservice::kBenchTrack50MB, tag);
    const std::optional<TrackEvent> readable = wait_track(tag, true);
    check(reader != nullptr && readable && readable->code == CRATEWAY_LOAD_PROGRESS,
          "the 50 MB track's first bytes");
    std::vector<uint8_t> buffer(kSeekBytes);
    uint8_t end_flag = 0;
    const Clock::time_point start = Clock::now();
    for (;;) {
      const int32_t got =
          plugin_.readtrack(kSlot, reader, buffer.data(), kSeekOffset, kSeekBytes, &end_flag);
      if (got > 0) {
        break;
      }
      check(got == -2 && Clock::now() - start < kLimit, "the read far ahead");
      // A deck asks again at the pace of its audio callbacks; this is finer.
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    const double ms = ms_between(start, Clock::now());
    plugin_.closetrack(kSlot, reader);
    return ms;
  }

  double measure_stored_login(const std::string& folder) {
    const size_t seen = recorder_.status_log().size();
    const Clock::time_point start = Clock::now();
    check(harness::init_slot(plugin_, start_of(folder)) == CRATEWAY_OK,
          "crateway_init with a stored login");
    const std::optional<StatusEvent> success = harness::wait_login_outcome(recorder_, kSlot, seen);
    check(success && success->code == CRATEWAY_STATUS_LOGIN_SUCCESS, "the stored login");
    plugin_.close(kSlot);
    return ms_between(start, success->time);
  }

  const harness::EntryPoints& plugin_;
  const Options& options_;
  HostRecorder& recorder_ = HostRecorder::instance();
  ConnectionCensus census_;
  const int64_t shortest_track_ = shortest_track();
  uintptr_t tags_ = 0;
};

// The same operations with libcurl: every operation on a handle of its own ("curl kept": one
// new connection for the operation's requests) or on one handle that a request has just warmed
// up ("curl warm").
class CurlRounds {
 public:
  explicit CurlRounds(const Options& options)
      : peer_(options.service_url, options.ca_file, devservice::kDemoClientId, kRedirectUri) {
    check(peer_.log_in(kCurlUser), "curl's login");
  }

  void run(int round, bool warm) {
    const std::string variant = warm ? "curl_warm" : "curl_kept";
    CurlHandle warm_handle;
    const auto time = [&](const char* measurement, const std::function<bool(CurlHandle&)>& op) {
      CurlHandle fresh;
      CurlHandle& handle = warm ? warm_handle : fresh;
      if (warm) {
        check(peer_.account(handle), "curl's warm-up");
      }
      const Clock::time_point start = Clock::now();
      check(op(handle), variant + " " + measurement);
      const double ms = ms_between(start, Clock::now());
      if (round > 0) {
        report(variant, measurement, round, ms);
      }
    };
    time("query", [&](CurlHandle& handle) { return peer_.search(handle); });
    time("first_readable", [&](CurlHandle& handle) {
      return peer_.audio(handle, shortest_track_, kFirstReadableBytes);
    });
    time("whole_5mb",
         [&](CurlHandle& handle) { return peer_.audio(handle, devservice::kBenchTrack5MB, -1); });
    time("seek", [&](CurlHandle& handle) {
      return peer_.audio_at(handle, devservice::kBenchTrack50MB, kSeekOffset, kSeekBytes);
    });
    time("stored_login", [&](CurlHandle& handle) { return peer_.refresh_and_account(handle); });
  }

 private:
  CurlPeer peer_;
  const int64_t shortest_track_ = shortest_track();
};

// The median time of a plain TCP connection to address:port, a check of the link's round trip.
double tcp_connect_ms(const std::string& probe) {
  const size_t colon = probe.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(probe.substr(colon + 1))));
  check(inet_pton(AF_INET, probe.substr(0, colon).c_str(), &address.sin_addr) == 1,
        "the probe address");
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const Clock::time_point start = Clock::now();
    const bool connected =
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const Clock::time_point end = Clock::now();
    ::close(socket);
    check(connected, "the probe connection");
    times.push_back(ms_between(start, end));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int run(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!options.probe.empty()) {
    report("network", "rtt", 0, tcp_connect_ms(options.probe));
  }
  const harness::EntryPoints plugin = harness::load_plugin(options.plugin);
  CurlPeer pages(options.service_url, options.ca_file, devservice::kDemoClientId, kRedirectUri);
  PluginRounds plugin_rounds(plugin, options, pages);
  CurlRounds curl_rounds(options);
  // Round 0 warms every path up and is not reported.
  for (int round = 0; round <= options.rounds; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      switch ((round + turn) % 3) {
        case 0:
          plugin_rounds.run(round, options.first_user + round);
          break;
        case 1:
          curl_rounds.run(round, false);
          break;
        default:
          curl_rounds.run(round, true);
          break;
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace crateway::network_bench

int main(int argc, char** argv) {
  try {
    return crateway::network_bench::run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "network_host: " << error.what() << "\n";
    return 1;
  }
}
