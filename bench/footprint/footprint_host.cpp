// footprint_host: what the plug-in costs the host's process, measured from outside as a host
// sees it. It loads the demo flavour of the plug-in with dlopen and runs the reference service
// in this process on a free port, in the demo's state folder (whose CA that flavour trusts and
// whose endpoint file tells it the port), then
// looks at /proc/self and the allocator at each state of a session:
//   - wake-ups: voluntary context switches and scheduler runs (schedstat, which counts every
//     timer wake-up as well) of the plug-in's threads over an idle spell with one and with four
//     slots logged in, per second: the first after the logins (which holds each slot's first
//     list refresh and the fetch of its playlists' copies) and the one after it (a refresh of
//     an unchanged list);
//   - threads and file descriptors of the plug-in in each state: loaded, one slot logged in,
//     four logged in, four decks downloading (also the most seen at once and how many were
//     created meanwhile), after the downloads, after logout, after close;
//   - resident memory and heap per slot (also per slot after the first, which alone brings what
//     the whole plug-in shares) and per deck;
//   - resident memory and heap per slot after the first and the heap left after the last close
//     also in a child process forked at the start that runs a session of its own against the
//     service here, so that none of the service's allocations or threads count;
//   - 20 cycles each of logout and login, of a track's open and close, and of a slot's close and
//     init with its stored login: the growth of threads, descriptors and heap from the first
//     cycle to the last;
//   - processor time per downloaded MB beside `curl -o` fetching the same track in the same run.
// The plug-in's threads are those that did not exist before it was loaded (the service's accept
// thread and this thread did), less the service's connection threads, which carry a name of
// their own; its descriptors likewise, less the service's end of every connection. The console
// lists the plug-in's threads by name in each state.
// The processor time of threads that ended is taken from the process's total less that of the
// service's threads. Writes one JSON object of figures to --out. Runs on its main thread; the
// plug-in calls back on its own threads into the host harness's recorder.
//
//   footprint_host --plugin LIB --out FILE [--idle-seconds N] [--cycles N] [--service-state DIR]
// --service-state names the state folder whose CA the plug-in trusts (default: this build's
// demo folder), so that a plug-in built from another tree can be measured the same way.
#include <curl/curl.h>
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devservice/connection_threads.h"
#include "devservice/dev_service.h"
#include "host_harness/entry_points.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "host_harness/temp_folder.h"

namespace crateway::footprint {
namespace {

using Clock = std::chrono::steady_clock;
using harness::HostRecorder;
using harness::TrackEvent;

constexpr int kSlots = 4;
constexpr int64_t kFirstUser = 880'001;
constexpr int64_t kDeckTrack = devservice::kBenchTrack50MB;
constexpr int64_t kCpuTrack = devservice::kBenchTrack10MB;
constexpr int64_t kCycleTrack = devservice::kBenchTrack5MB;
constexpr std::chrono::seconds kLimit{120};

struct Options {
  std::string plugin;
  std::string out;
  int idle_seconds = 60;
  int cycles = 20;
  std::string service_state = CRATEWAY_DEMO_STATE_DIR;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--plugin") {
      options.plugin = value;
    } else if (name == "--out") {
      options.out = value;
    } else if (name == "--idle-seconds") {
      options.idle_seconds = std::stoi(value);
    } else if (name == "--cycles") {
      options.cycles = std::stoi(value);
    } else if (name == "--service-state") {
      options.service_state = value;
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  if (options.plugin.empty() || options.out.empty() || options.idle_seconds <= 0 ||
      options.cycles <= 0) {
    throw std::runtime_error(
        "usage: footprint_host --plugin LIB --out FILE [--idle-seconds N] [--cycles N]");
  }
  return options;
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    throw std::runtime_error(what + " failed");
  }
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> entries;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') {
        entries.emplace_back(entry->d_name);
      }
    }
    closedir(dir);
  }
  return entries;
}

// The allocator's bytes in use (small blocks and mapped ones), in KiB.
double heap_in_use_kib() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd) / 1024.0;
}

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// What /proc says of one thread: its context switches, scheduler runs and processor time.
struct ThreadCounts {
  long long voluntary = 0;
  long long runs = 0;
  double cpu_seconds = 0;
};

ThreadCounts thread_counts(const std::string& tid) {
  ThreadCounts counts;
  std::istringstream status(read_text("/proc/self/task/" + tid + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      counts.voluntary = std::stoll(line.substr(line.find(':') + 1));
    }
  }
  std::istringstream schedstat(read_text("/proc/self/task/" + tid + "/schedstat"));
  long long on_cpu_ns = 0;
  long long waiting_ns = 0;
  schedstat >> on_cpu_ns >> waiting_ns >> counts.runs;
  counts.cpu_seconds = static_cast<double>(on_cpu_ns) / 1e9;
  return counts;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The inodes of the service's ends of TCP connections (local port: the service's).
std::set<std::string> service_socket_inodes(int service_port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::istringstream lines(read_text(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const std::string port = local.substr(local.find(':') + 1);
      if (std::stoi(port, nullptr, 16) == service_port) {
        inodes.insert(inode);
      }
    }
  }
  return inodes;
}

// The plug-in as seen from outside at one moment.
struct Snapshot {
  int threads = 0;
  int fds = 0;
  double rss_kib = 0;
  double heap_kib = 0;
  std::string thread_names;
};

class Observer {
 public:
  // Takes everything present now as the host's (and the service's) own.
  explicit Observer(devservice::DevService& service) : service_(service) {
    for (const std::string& tid : folder_entries("/proc/self/task")) {
      host_threads_.insert(tid);
    }
    for (const std::string& fd : folder_entries("/proc/self/fd")) {
      host_fds_.insert(fd);
    }
  }

  std::vector<std::string> plugin_threads() const {
    std::vector<std::string> threads;
    for (const std::string& tid : folder_entries("/proc/self/task")) {
      if (host_threads_.count(tid) == 0 && thread_name(tid) != devservice::kConnectionThreadName) {
        threads.push_back(tid);
      }
    }
    return threads;
  }

  static std::string thread_name(const std::string& tid) {
    std::string name = read_text("/proc/self/task/" + tid + "/comm");
    name.erase(name.find_last_not_of('\n') + 1);
    return name;
  }

  int plugin_fds() const { return static_cast<int>(plugin_fd_targets().size()); }

  // The plug-in's threads by name (/proc's comm), as "name xcount" entries, for the console.
  std::string plugin_thread_names() const {
    std::map<std::string, int> names;
    for (const std::string& tid : plugin_threads()) {
      ++names[thread_name(tid)];
    }
    std::string listed;
    for (const auto& [name, count] : names) {
      listed +=
          (listed.empty() ? "" : ", ") + name + (count > 1 ? " x" + std::to_string(count) : "");
    }
    return listed;
  }

  // What the plug-in's descriptors point at ("socket:[inode]", a path).
  std::vector<std::string> plugin_fd_targets() const {
    const std::set<std::string> service_sockets = service_socket_inodes(service_.port());
    std::vector<std::string> targets;
    for (const std::string& fd : folder_entries("/proc/self/fd")) {
      if (host_fds_.count(fd) != 0) {
        continue;
      }
      char target[512] = {};
      const std::string link = "/proc/self/fd/" + fd;
      const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) {
        continue;  // the listing's own descriptor, closed since
      }
      const std::string text(target, static_cast<size_t>(length));
      // "socket:[inode]"
      if (text.rfind("socket:[", 0) == 0 &&
          service_sockets.count(text.substr(8, text.size() - 9)) != 0) {
        continue;
      }
      targets.push_back(text);
    }
    return targets;
  }

  Snapshot snapshot() const {
    // The service's record of what it received grows with every request: dropped first, so
    // that the heap is the plug-in's and the host's alone.
    service_.clear_requests();
    service_.clear_play_events();
    Snapshot taken;
    taken.threads = static_cast<int>(plugin_threads().size());
    taken.thread_names = plugin_thread_names();
    taken.fds = plugin_fds();
    std::istringstream statm(read_text("/proc/self/statm"));
    long long size_pages = 0;
    long long resident_pages = 0;
    statm >> size_pages >> resident_pages;
    taken.rss_kib = static_cast<double>(resident_pages * sysconf(_SC_PAGESIZE)) / 1024.0;
    taken.heap_kib = heap_in_use_kib();
    return taken;
  }

  // The processor time of every thread that is not the plug-in's.
  double host_cpu_seconds() const {
    double total = 0;
    for (const std::string& tid : folder_entries("/proc/self/task")) {
      if (host_threads_.count(tid) != 0 || thread_name(tid) == devservice::kConnectionThreadName) {
        total += thread_counts(tid).cpu_seconds;
      }
    }
    return total;
  }

 private:
  devservice::DevService& service_;
  std::set<std::string> host_threads_;
  std::set<std::string> host_fds_;
};

// The figures, in order, written as one JSON object.
class Figures {
 public:
  void add(const std::string& name, double value) { entries_.emplace_back(name, value); }
  void add(const std::string& state, const Snapshot& snapshot) {
    std::printf("threads %s: %s\n", state.c_str(), snapshot.thread_names.c_str());
    add(state + ".threads", snapshot.threads);
    add(state + ".fds", snapshot.fds);
    add(state + ".rss_kib", snapshot.rss_kib);
    add(state + ".heap_kib", snapshot.heap_kib);
  }
  void write(const std::string& path) const {
    std::ofstream out(path);
    out << "{\n";
    for (size_t i = 0; i < entries_.size(); ++i) {
      char value[64];
      std::snprintf(value, sizeof value, "%.3f", entries_[i].second);
      out << "  \"" << entries_[i].first << "\": " << value
          << (i + 1 < entries_.size() ? ",\n" : "\n");
    }
    out << "}\n";
    for (const auto& [name, number] : entries_) {
      std::printf("%-40s %12.2f\n", name.c_str(), number);
    }
  }

 private:
  std::vector<std::pair<std::string, double>> entries_;
};

class Session {
 public:
  Session(const harness::EntryPoints& plugin, devservice::DevService& service,
          const Observer& observer)
      : plugin_(plugin), service_(service), observer_(observer) {}

  HostRecorder& recorder() const { return HostRecorder::instance(); }

  void log_in(int32_t slot) {
    harness::SlotStart start;
    start.slot = slot;
    start.data_folder = folders_[static_cast<size_t>(slot)].path();
    start.client_id = devservice::kDemoClientId;
    const harness::LoginOutcome outcome = harness::log_in(
        plugin_, recorder(), start, {service_.ca_file(), kFirstUser + slot}, {}, kLimit);
    check(harness::logged_in(outcome), "the login of slot " + std::to_string(slot));
  }

  void log_out(int32_t slot) {
    const size_t from = recorder().status_log().size();
    check(plugin_.logout(slot) == CRATEWAY_OK, "crateway_logout");
    check(recorder().wait_status_code(slot, CRATEWAY_STATUS_LOGGED_OUT, from).has_value(),
          "the logout");
  }

  // Opens track on slot; the reader once the load ended complete (or, with first_readable,
  // once bytes are readable).
  crateway_reader* open(int32_t slot, int64_t track, bool first_readable) {
    void* tag = reinterpret_cast<void*>(++tags_);
    const size_t from = recorder().track_log().size();
    crateway_reader* reader = plugin_.opentrack(slot, track, tag);
    const auto event = recorder().wait_track(
        [tag, first_readable](const TrackEvent& e) {
          return e.user_data == tag &&
                 (e.code != CRATEWAY_LOAD_PROGRESS || (first_readable && e.available > 0));
        },
        kLimit, from);
    check(reader != nullptr && event &&
              (event->code == CRATEWAY_LOAD_COMPLETE || event->code == CRATEWAY_LOAD_PROGRESS),
          "opening track " + std::to_string(track));
    tag_of_[reader] = tag;
    return reader;
  }

  void wait_complete(crateway_reader* reader) {
    void* tag = tag_of_[reader];
    check(recorder()
              .wait_track([tag](const TrackEvent& e) {
                return e.user_data == tag && e.code == CRATEWAY_LOAD_COMPLETE;
              })
              .has_value(),
          "a download");
  }

  // Wake-ups of the plug-in's threads per second over seconds of doing nothing, from the moment
  // the work the logins started (their playlists, the workers' first ticks) is over.
  void measure_idle(Figures& figures, const std::string& name, int seconds) {
    wait_until_quiet();
    std::map<std::string, ThreadCounts> start;
    for (const std::string& tid : observer_.plugin_threads()) {
      start[tid] = thread_counts(tid);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long long voluntary = 0;
    long long runs = 0;
    for (const std::string& tid : observer_.plugin_threads()) {
      const ThreadCounts now = thread_counts(tid);
      const auto before = start.find(tid);
      voluntary += now.voluntary - (before != start.end() ? before->second.voluntary : 0);
      runs += now.runs - (before != start.end() ? before->second.runs : 0);
    }
    figures.add(name + ".voluntary_switches_per_s", static_cast<double>(voluntary) / seconds);
    figures.add(name + ".scheduler_runs_per_s", static_cast<double>(runs) / seconds);
  }

  // Two seconds in which no thread of the plug-in ran, waited for at most 15 s (a plug-in that is
  // never quiet is then measured as it is).
  void wait_until_quiet() const {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(15);
    long long last_runs = -1;
    Clock::time_point unchanged_since = Clock::now();
    while (Clock::now() < end) {
      long long runs = 0;
      for (const std::string& tid : observer_.plugin_threads()) {
        runs += thread_counts(tid).runs;
      }
      if (runs != last_runs) {
        last_runs = runs;
        unchanged_since = Clock::now();
      } else if (Clock::now() - unchanged_since >= std::chrono::seconds(2)) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  const harness::EntryPoints& plugin_;
  devservice::DevService& service_;
  const Observer& observer_;
  std::array<harness::TempFolder, kSlots> folders_;
  std::map<crateway_reader*, void*> tag_of_;
  intptr_t tags_ = 0;
};

// Four decks downloading the 50 MB track, slowed so that they are still at it when measured.
void measure_decks(Session& session, const Observer& observer, Figures& figures,
                   std::vector<crateway_reader*>& decks) {
  session.service_.set_audio_rate(2'000'000);
  std::set<std::string> seen;
  int most = 0;
  std::string busiest;
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    decks.push_back(session.open(slot, kDeckTrack, true));
  }
  const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < end) {
    const std::vector<std::string> threads = observer.plugin_threads();
    seen.insert(threads.begin(), threads.end());
    if (static_cast<int>(threads.size()) > most) {
      most = static_cast<int>(threads.size());
      busiest = observer.plugin_thread_names();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  figures.add("four_decks_downloading", observer.snapshot());
  session.service_.set_audio_rate(0);
  for (crateway_reader* deck : decks) {
    session.wait_complete(deck);
  }
  std::printf("threads at the most: %s\n", busiest.c_str());
  figures.add("four_decks_downloading.most_threads", most);
  figures.add("four_decks_downloading.threads_seen", static_cast<double>(seen.size()));
}

// Processor time of the plug-in per downloaded MB, and of curl -o for the same track.
void measure_cpu_per_mb(Session& session, const Observer& observer, Figures& figures) {
  const double megabytes =
      static_cast<double>(devservice::DevService::audio_length(kCpuTrack)) / 1e6;
  const double process_before = process_cpu_seconds();
  const double host_before = observer.host_cpu_seconds();
  crateway_reader* reader = session.open(0, kCpuTrack, false);
  const double plugin_cpu =
      (process_cpu_seconds() - process_before) - (observer.host_cpu_seconds() - host_before);
  session.plugin_.closetrack(0, reader);

  const harness::TempFolder folder("crateway-footprint-curl");
  const std::string token = session.service_.issue_tokens(kFirstUser).access_token;
  const std::string base = "curl -sS --cacert '" + session.service_.ca_file() +
                           "' -H 'Authorization: Bearer " + token + "' ";
  const std::string location_file = folder.file("location.json");
  const double children_before = children_cpu_seconds();
  check(std::system((base + "-H 'X-FLOW-DEVICE-ID: curl-device' -o '" + location_file + "' '" +
                     session.service_.base_url() + "/catalog/tracks/" + std::to_string(kCpuTrack) +
                     "/download/?meta=true'")
                        .c_str()) == 0,
        "curl's location request");
  const std::string answer = read_text(location_file);
  const size_t key = answer.find("\"location\"");
  const size_t open_quote = answer.find('"', answer.find(':', key) + 1);
  const size_t close_quote = answer.find('"', open_quote + 1);
  check(key != std::string::npos && close_quote != std::string::npos, "curl's location");
  const std::string location = answer.substr(open_quote + 1, close_quote - open_quote - 1);
  check(std::system((base + "-o '" + folder.file("track") + "' '" + location + "'").c_str()) == 0,
        "curl -o");
  const double curl_cpu = children_cpu_seconds() - children_before;
  figures.add("cpu_per_mb.plugin_ms", plugin_cpu * 1000 / megabytes);
  figures.add("cpu_per_mb.curl_ms", curl_cpu * 1000 / megabytes);
  figures.add("cpu_per_mb.ratio", curl_cpu > 0 ? plugin_cpu / curl_cpu : 0);
}

// Repeats a cycle and records how threads, descriptors and heap grew from the first to the last,
// each looked at once `settle` has passed.
void measure_cycles(const Observer& observer, Figures& figures, const std::string& name, int cycles,
                    const std::function<void()>& cycle,
                    std::chrono::milliseconds settle = std::chrono::milliseconds(200)) {
  cycle();
  std::this_thread::sleep_for(settle);
  const Snapshot first = observer.snapshot();
  for (int i = 1; i < cycles; ++i) {
    cycle();
  }
  std::this_thread::sleep_for(settle);
  const Snapshot last = observer.snapshot();
  figures.add(name + ".thread_growth", last.threads - first.threads);
  figures.add(name + ".fd_growth", last.fds - first.fds);
  figures.add(name + ".heap_growth_kib", last.heap_kib - first.heap_kib);
  figures.add(name + ".rss_growth_kib", last.rss_kib - first.rss_kib);
}

// Waits (real time, bounded) until the plug-in has no thread left beyond `threads`.
void settle_threads(const Observer& observer, size_t threads) {
  const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
  while (observer.plugin_threads().size() > threads && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits (real time, bounded) until the service serves no connection any more.
void settle_service_connections() {
  const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
  const auto serving = [] {
    for (const std::string& tid : folder_entries("/proc/self/task")) {
      if (Observer::thread_name(tid) == devservice::kConnectionThreadName) {
        return true;
      }
    }
    return false;
  };
  while (serving() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The plug-in's memory with the service in another process (this one's parent) so that none
// of the service's allocations or threads count: resident memory and heap per slot after the
// first, and the heap kept after the last close, over a whole session of four slots, each
// logged in and downloading a track, then logged out and closed. Runs in a process forked
// before any thread exists; the service's CA comes through `from_service`. Writes its figures
// to `to_parent` as "name value" lines.
void measure_alone(const Options& options, int from_service, int to_parent) {
  std::string received;
  char buffer[1024];
  for (ssize_t got; (got = read(from_service, buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<size_t>(got));
  }
  const std::string ca_file = received.substr(0, received.find('\n'));
  const harness::EntryPoints plugin = harness::load_plugin(options.plugin);
  HostRecorder& recorder = HostRecorder::instance();
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    check(recorder.attach(plugin, slot) == slot, "crateway_setCallbacks");
  }
  const auto rss_kib = [] {
    std::istringstream statm(read_text("/proc/self/statm"));
    long long size_pages = 0;
    long long resident_pages = 0;
    statm >> size_pages >> resident_pages;
    return static_cast<double>(resident_pages * sysconf(_SC_PAGESIZE)) / 1024.0;
  };
  std::ostringstream figures;
  const auto plugin_threads = [] {
    const std::vector<std::string> threads = folder_entries("/proc/self/task");
    return threads.size() - 1;  // this thread
  };
  const double loaded = heap_in_use_kib();
  double one_rss = 0;
  double one_heap = 0;
  std::array<harness::TempFolder, kSlots> folders;
  std::vector<crateway_reader*> decks;
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    harness::SlotStart start;
    start.slot = slot;
    start.data_folder = folders[static_cast<size_t>(slot)].path();
    start.client_id = devservice::kDemoClientId;
    check(harness::logged_in(
              harness::log_in(plugin, recorder, start, {ca_file, kFirstUser + slot}, {}, kLimit)),
          "the login of slot " + std::to_string(slot));
    if (slot == 0) {
      one_rss = rss_kib();
      one_heap = heap_in_use_kib();
    }
  }
  figures << "per_added_slot.rss_kib " << (rss_kib() - one_rss) / (kSlots - 1) << "\n"
          << "per_added_slot.heap_kib " << (heap_in_use_kib() - one_heap) / (kSlots - 1) << "\n";
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    void* tag = reinterpret_cast<void*>(static_cast<intptr_t>(slot + 1));
    const size_t from = recorder.track_log().size();
    crateway_reader* reader = plugin.opentrack(slot, kCycleTrack, tag);
    check(reader != nullptr && recorder
                                   .wait_track(
                                       [tag](const TrackEvent& e) {
                                         return e.user_data == tag &&
                                                e.code != CRATEWAY_LOAD_PROGRESS;
                                       },
                                       kLimit, from)
                                   .has_value(),
          "a download");
    decks.push_back(reader);
  }
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    plugin.closetrack(slot, decks[static_cast<size_t>(slot)]);
    const size_t from = recorder.status_log().size();
    check(plugin.logout(slot) == CRATEWAY_OK &&
              recorder.wait_status_code(slot, CRATEWAY_STATUS_LOGGED_OUT, from).has_value(),
          "the logout");
  }
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    plugin.close(slot);
  }
  const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
  while (plugin_threads() > 0 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  figures << "after_close.heap_over_loaded_kib " << heap_in_use_kib() - loaded << "\n";
  const std::string text = figures.str();
  check(write(to_parent, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
        "handing on the figures");
}

// The yardstick of the heap left after the last close: libcurl alone, in a process of its own
// that has loaded no plug-in, makes one request over TLS to the service, as the plug-in's first
// does, and cleans up with curl_global_cleanup; what the heap keeps then is libcurl's and
// OpenSSL's for the life of the process.
void measure_curl_alone(int from_service, int to_parent) {
  std::string received;
  char buffer[1024];
  for (ssize_t got; (got = read(from_service, buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<size_t>(got));
  }
  std::istringstream lines(received);
  std::string ca_file;
  std::string url;
  std::getline(lines, ca_file);
  std::getline(lines, url);
  const double before = heap_in_use_kib();
  check(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "curl_global_init");
  CURL* easy = curl_easy_init();
  check(easy != nullptr, "curl_easy_init");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  const CURLcode done = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  check(done == CURLE_OK, "curl's request to the service");
  const std::string text =
      "curl_alone.heap_after_cleanup_kib " + std::to_string(heap_in_use_kib() - before) + "\n";
  check(write(to_parent, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
        "handing on the figures");
}

// Forks a process that measures apart (measure_alone, measure_curl_alone); call before any
// thread exists. The caller hands it the service's CA file (and base URL) once the service
// runs, and reads its figures (finish_alone).
struct Alone {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

// others: children forked before, whose ends of their pipes the new child must not hold, or
// they would never see the end of what the parent hands them.
Alone start_alone(const std::function<void(int, int)>& measure,
                  const std::vector<Alone>& others = {}) {
  int down[2];
  int up[2];
  check(pipe(down) == 0 && pipe(up) == 0, "pipe");
  Alone child;
  child.pid = fork();
  check(child.pid >= 0, "fork");
  if (child.pid == 0) {
    close(down[1]);
    close(up[0]);
    for (const Alone& other : others) {
      close(other.to_child);
      close(other.from_child);
    }
    int status = 0;
    try {
      measure(down[0], up[1]);
    } catch (const std::exception& error) {
      std::cerr << "footprint_host (service apart): " << error.what() << "\n";
      status = 1;
    }
    std::fflush(nullptr);
    _exit(status);
  }
  close(down[0]);
  close(up[1]);
  child.to_child = down[1];
  child.from_child = up[0];
  return child;
}

// The child's figures, each name with suffix added.
std::vector<std::pair<std::string, double>> finish_alone(Alone& child, const std::string& message,
                                                         const std::string& suffix) {
  check(
      write(child.to_child, message.data(), message.size()) == static_cast<ssize_t>(message.size()),
      "handing on the CA file");
  close(child.to_child);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(child.from_child, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  close(child.from_child);
  int status = 0;
  waitpid(child.pid, &status, 0);
  check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the figures with the service apart");
  std::vector<std::pair<std::string, double>> figures;
  std::istringstream lines(text);
  std::string name;
  double value = 0;
  while (lines >> name >> value) {
    figures.emplace_back(name + suffix, value);
  }
  return figures;
}

void run(const Options& options) {
  Alone alone = start_alone([&options](int from, int to) { measure_alone(options, from, to); });
  Alone curl_alone = start_alone(&measure_curl_alone, {alone});
  devservice::DevService service(options.service_state);
  service.set_device_window_ms(0);
  check(service.start(0), "starting the reference service");
  // Where the demo flavour looks for the service, as the service's own executable writes it.
  std::ofstream(options.service_state + "/endpoint.txt", std::ios::trunc)
      << service.base_url() << '\n';
  // Named as the in-process figures with "_service_apart" added.
  std::vector<std::pair<std::string, double>> apart =
      finish_alone(alone, service.ca_file() + "\n", "_service_apart");
  for (auto& figure :
       finish_alone(curl_alone, service.ca_file() + "\n" + service.base_url() + "/\n", "")) {
    apart.push_back(figure);
  }
  // Everything of the host and the service is made; what comes now is the plug-in's.
  const Observer observer(service);
  const Snapshot host = observer.snapshot();
  const harness::EntryPoints plugin = harness::load_plugin(options.plugin);
  Figures figures;
  figures.add("idle_seconds", options.idle_seconds);
  Session session(plugin, service, observer);
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    check(session.recorder().attach(plugin, slot) == slot, "crateway_setCallbacks");
  }
  const Snapshot loaded = observer.snapshot();
  figures.add("loaded", loaded);
  figures.add("loaded.heap_over_host_kib", loaded.heap_kib - host.heap_kib);

  session.log_in(0);
  settle_threads(observer, 1000);
  const Snapshot one = observer.snapshot();
  figures.add("one_slot_logged_in", one);
  session.measure_idle(figures, "idle_one_slot", options.idle_seconds);
  session.measure_idle(figures, "idle_one_slot_later", options.idle_seconds);
  for (int32_t slot = 1; slot < kSlots; ++slot) {
    session.log_in(slot);
  }
  const Snapshot four = observer.snapshot();
  figures.add("four_slots_logged_in", four);
  figures.add("per_slot.rss_kib", (four.rss_kib - loaded.rss_kib) / kSlots);
  figures.add("per_slot.heap_kib", (four.heap_kib - loaded.heap_kib) / kSlots);
  // The first slot also brings what the whole plug-in shares (the transfer loop, the parsed CA
  // store, libcurl's and OpenSSL's set-up); each slot after it costs only its own.
  figures.add("per_added_slot.rss_kib", (four.rss_kib - one.rss_kib) / (kSlots - 1));
  figures.add("per_added_slot.heap_kib", (four.heap_kib - one.heap_kib) / (kSlots - 1));
  session.measure_idle(figures, "idle_four_slots", options.idle_seconds);
  session.measure_idle(figures, "idle_four_slots_later", options.idle_seconds);

  std::vector<crateway_reader*> decks;
  measure_decks(session, observer, figures, decks);
  const Snapshot after = observer.snapshot();
  figures.add("after_downloads", after);
  figures.add("per_deck.rss_kib", (after.rss_kib - four.rss_kib) / kSlots);
  figures.add("per_deck.heap_kib", (after.heap_kib - four.heap_kib) / kSlots);
  measure_cpu_per_mb(session, observer, figures);

  for (int32_t slot = 0; slot < kSlots; ++slot) {
    plugin.closetrack(slot, decks[static_cast<size_t>(slot)]);
    session.log_out(slot);
  }
  figures.add("after_logout", observer.snapshot());
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    plugin.close(slot);
  }
  settle_threads(observer, 0);
  // The service's connection threads keep buffers until they see the plug-in's connections end.
  settle_service_connections();
  const Snapshot closed = observer.snapshot();
  figures.add("after_close", closed);
  for (const std::string& target : observer.plugin_fd_targets()) {
    std::printf("open after the last close: %s\n", target.c_str());
  }
  figures.add("after_close.heap_over_loaded_kib", closed.heap_kib - loaded.heap_kib);
  std::map<std::string, double> apart_named;
  for (const auto& [name, value] : apart) {
    figures.add(name, value);
    apart_named[name] = value;
  }
  // What the plug-in leaves beyond the state libcurl and OpenSSL keep for the process once
  // used, which the plug-in cannot give back without taking it from the host as well.
  figures.add("after_close.heap_over_curl_alone_kib_service_apart",
              apart_named["after_close.heap_over_loaded_kib_service_apart"] -
                  apart_named["curl_alone.heap_after_cleanup_kib"]);

  session.log_in(0);
  measure_cycles(observer, figures, "login_logout_cycles", options.cycles, [&] {
    session.log_out(0);
    session.log_in(0);
  });
  // A released reader stays open for ten seconds (a deck may load the track again): the
  // figures are taken after its idle close.
  measure_cycles(
      observer, figures, "track_open_close_cycles", options.cycles,
      [&] { plugin.closetrack(0, session.open(0, kCycleTrack, false)); },
      std::chrono::milliseconds(12'000));
  measure_cycles(observer, figures, "slot_close_init_cycles", options.cycles, [&] {
    plugin.close(0);
    session.log_in(0);  // resumes the stored login
  });
  plugin.close(0);
  figures.write(options.out);
}

}  // namespace
}  // namespace crateway::footprint

int main(int argc, char** argv) {
  try {
    crateway::footprint::run(crateway::footprint::parse_options(argc, argv));
  } catch (const std::exception& error) {
    std::cerr << "footprint_host: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
