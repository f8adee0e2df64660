// A bounded soak of the four slots: one host thread logs users in and out, queries, opens,
// reads, shares and closes tracks, reports positions and changes the locker, in a random order
// from a fixed (printed) seed, while the reference service injects random faults. At the end
// every slot is closed, and the process must be back to the threads and file descriptors it
// started with, every query must have had exactly one result, every byte read must be the
// track's, and every track file must be complete and stored or gone.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "host_harness/linked_plugin.h"
#include "host_harness/live_service.h"
#include "host_harness/temp_folder.h"
#include "support/file_bytes.h"
#include "support/process_threads.h"
#include "support/sanitizers.h"
#include "support/service_faults.h"
#include "track_store_probe.h"

namespace crateway::testing {
namespace {

using harness::HostRecorder;
using harness::StatusEvent;

#if CRATEWAY_TEST_UNDER_TSAN
// ThreadSanitizer's runtime starts a background thread of its own during the run.
constexpr int kSanitizerRuntimeThreads = 1;
#else
constexpr int kSanitizerRuntimeThreads = 0;
#endif

constexpr uint32_t kSeed = 20261222;
constexpr auto kSoakTime = std::chrono::seconds(40);
constexpr int kSlots = 4;
constexpr int64_t kFirstTrack = devservice::kFirstCatalogTrack;
constexpr int64_t kTrackCount = 24;

// The open file descriptors and what each one names.
std::map<int, std::string> open_fds() {
  std::map<int, std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    fds[std::stoi(entry.path().filename().string())] =
        std::filesystem::read_symlink(entry.path(), ignored).string();
  }
  return fds;
}

// The descriptors of now that were not open at the start, with what they name.
std::string new_fds(const std::map<int, std::string>& at_start) {
  std::string added;
  for (const auto& [fd, target] : open_fds()) {
    if (at_start.count(fd) == 0) {
      added += std::to_string(fd) + " -> " + target + "\n";
    }
  }
  return added;
}

std::string thread_names() {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    names += read_bytes(entry.path().string() + "/comm");
  }
  return names;
}

struct OpenReader {
  crateway_reader* handle;
  int64_t track;
  int references;
  int32_t position;
};

struct SlotState {
  harness::TempFolder data;
  bool initialized = false;
  bool logged_in = false;
  int64_t user = 0;
  std::vector<OpenReader> readers;
};

class Soak {
 public:
  explicit Soak(devservice::DevService& service) : service_(service), random_(kSeed) {
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      recorder().attach(harness::linked_plugin(), slot);
    }
  }

  void run() {
    const auto end = std::chrono::steady_clock::now() + kSoakTime;
    while (!broken_ && std::chrono::steady_clock::now() < end) {
      if (pick(40) == 0) {
        inject_fault();
      }
      step(static_cast<int32_t>(pick(kSlots)));
      ++operations_;
    }
    service_.clear_faults();
    service_.set_audio_rate(0);
    wait_for_results();
    final_check_ = unanswered();
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      close_slot(slot);
    }
  }

  int operations() const { return operations_; }
  int faults() const { return faults_; }
  int queries() const { return static_cast<int>(queries_.size()); }

  // Waits (bounded) until every query of a slot that is still open has its result.
  void wait_for_results() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !unanswered().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The queries whose result is missing although their slot stayed open, and those answered
  // more than once.
  std::vector<std::string> unanswered() const {
    std::map<void*, int> results;
    for (const auto& result : recorder().results()) {
      ++results[result.user_data];
    }
    const auto statuses = recorder().statuses();
    std::vector<std::string> wrong;
    for (const auto& [tag, issued] : queries_) {
      const int count = results[tag];
      const bool closed_since = closes_[issued.slot] != issued.closes;
      // A query that waits for a token refresh is dropped without a result when the refresh
      // fails, at a logout and at a heartbeat conflict: each of those reports a status.
      bool dropped_since = false;
      for (size_t i = issued.statuses_seen; i < statuses.size(); ++i) {
        dropped_since = dropped_since || (statuses[i].slot == issued.slot &&
                                          statuses[i].code != CRATEWAY_STATUS_LOGIN_SUCCESS);
      }
      if (count > 1 || (count == 0 && !closed_since && !dropped_since)) {
        wrong.push_back("query " + std::to_string(reinterpret_cast<intptr_t>(tag)) + " on slot " +
                        std::to_string(issued.slot) + ": " + std::to_string(count) + " results (" +
                        issued.what + ")");
      }
    }
    return wrong;
  }
  const std::set<std::pair<std::string, int64_t>>& stores() const { return stores_; }
  int bad_reads() const { return bad_reads_; }
  int good_reads() const { return good_reads_; }

 private:
  static HostRecorder& recorder() { return HostRecorder::instance(); }
  uint32_t pick(uint32_t count) {
    return std::uniform_int_distribution<uint32_t>(0, count - 1)(random_);
  }

  void step(int32_t slot) {
    SlotState& state = slots_[slot];
    switch (pick(12)) {
      case 0:
        if (!state.logged_in) {
          log_in(slot);
        }
        break;
      case 1:
        if (pick(4) == 0) {
          log_out(slot);
        }
        break;
      case 2:
        if (pick(8) == 0) {
          close_slot(slot);
        }
        break;
      case 3:
      case 4:
        query(slot);
        break;
      case 5:
        open(slot);
        break;
      case 6:
      case 7:
        read(slot);
        break;
      case 8:
        report_position(slot);
        break;
      case 9:
        release(slot);
        break;
      case 10:
        share(slot);
        break;
      default:
        locker(slot);
        break;
    }
  }

  void inject_fault() {
    static const char* const paths[] = {
        "/v4/auth/o/token/", "/v4/my/account/",     "/v4/catalog/search/",
        "/v4/catalog/",      "/v4/catalog/tracks/", "/v4/audio/",
        "/v4/my/playlists/", "/v4/events/play/",    "/v4/my/flow/heartbeat/",
    };
    const std::string path = paths[pick(sizeof paths / sizeof paths[0])];
    ++faults_;
    const uint32_t kind = pick(7);
    last_fault_ = std::to_string(kind) + " on " + path;
    switch (kind) {
      case 0:
        service_.set_fault(path, make_fault(500 + static_cast<int>(pick(4)), -1, 0,
                                            1 + static_cast<int>(pick(5))));
        break;
      case 1:
        service_.set_fault(path, make_fault(0, pick(3000), 0, 1 + static_cast<int>(pick(3))));
        break;
      case 2:
        service_.set_fault(path, make_fault(0, -1, static_cast<int>(pick(400)), 3));
        break;
      case 3:
        service_.set_fault(path, make_fault(pick(2) == 0 ? 401 : 409, -1, 0, 2));
        break;
      case 4:
        service_.expire_access_tokens();
        break;
      case 5:
        service_.set_audio_rate(pick(2) == 0 ? 0 : 500000);
        break;
      default:
        service_.clear_faults();
        break;
    }
  }

  void log_in(int32_t slot) {
    // Faults may hold any answer back: a login that does not end in time has failed.
    constexpr std::chrono::seconds kLoginPatience{10};
    SlotState& state = slots_[slot];
    if (!state.initialized) {
      state.user = 20000 + pick(6);
      state.initialized = true;
      const harness::SlotStart start{slot, state.data.path() + "/" + std::to_string(state.user),
                                     devservice::kDemoClientId};
      state.logged_in =
          harness::logged_in(harness::log_in(harness::linked_plugin(), recorder(), start,
                                             {service_.ca_file(), state.user}, {}, kLoginPatience));
    } else {
      const size_t seen = recorder().status_log().size();
      const std::string code = service_.issue_authorization_code(
          devservice::kDemoClientId, harness::kTestRedirectUri, state.user);
      crateway_login(slot, code.c_str());
      const auto outcome = harness::wait_login_outcome(recorder(), slot, seen, kLoginPatience);
      state.logged_in = outcome && outcome->code == CRATEWAY_STATUS_LOGIN_SUCCESS;
    }
    if (state.logged_in) {
      stores_.insert({state.data.path() + "/" + std::to_string(state.user), state.user});
    }
  }

  void drop_readers(int32_t slot) {
    for (const OpenReader& reader : slots_[slot].readers) {
      for (int reference = 0; reference <= reader.references; ++reference) {
        crateway_closetrack(slot, reader.handle);
      }
    }
    slots_[slot].readers.clear();
  }

  void log_out(int32_t slot) {
    if (!slots_[slot].initialized) {
      return;
    }
    drop_readers(slot);
    crateway_logout(slot);
    slots_[slot].logged_in = false;
  }

  void close_slot(int32_t slot) {
    ++closes_[slot];
    drop_readers(slot);
    crateway_close(slot);
    slots_[slot].initialized = false;
    slots_[slot].logged_in = false;
  }

  // Every request the library accepts gets exactly one result, unless its slot is closed
  // before the answer comes: a closed slot reports nothing more.
  void query(int32_t slot) {
    const int tag_number = ++next_query_tag_;
    void* tag = reinterpret_cast<void*>(static_cast<intptr_t>(tag_number));
    bool accepted = false;
    std::string what;
    if (pick(3) == 0) {
      const int32_t kind = pick(2) == 0 ? CRATEWAY_PLAYLIST_LIST : CRATEWAY_PLAYLIST_OFFLINE;
      accepted = crateway_get_playlist(slot, kind, 0, tag) == CRATEWAY_OK;
      what = "playlist kind " + std::to_string(kind);
    } else {
      const char* path = pick(2) == 0 ? "/catalog/search/" : "/catalog/genres/";
      const char* names[] = {"q"};
      const char* values[] = {"a"};
      accepted = crateway_query(slot, path, tag, CRATEWAY_METHOD_GET, names, values, 1, nullptr,
                                nullptr, 0, nullptr) != nullptr;
      what = path;
    }
    if (accepted) {
      queries_[tag] = {slot, closes_[slot], recorder().statuses().size(),
                       what + " after fault " + last_fault_};
    }
  }

  void open(int32_t slot) {
    if (slots_[slot].readers.size() >= 6) {
      return;
    }
    const int64_t track = kFirstTrack + pick(kTrackCount);
    if (crateway_reader* reader = crateway_opentrack(slot, track, nullptr)) {
      // A handle given out twice could read another open's track, or close it for the idle
      // rule of the first: the soak stops at the first one.
      if (!handed_out_.insert(reader).second) {
        ADD_FAILURE() << "crateway_opentrack gave out handle " << reader << " again (slot " << slot
                      << ", track " << track << ")";
        broken_ = true;
      }
      slots_[slot].readers.push_back({reader, track, 1, 0});
    }
  }

  OpenReader* any_reader(int32_t slot) {
    auto& readers = slots_[slot].readers;
    return readers.empty() ? nullptr : &readers[pick(static_cast<uint32_t>(readers.size()))];
  }

  void read(int32_t slot) {
    OpenReader* reader = any_reader(slot);
    if (reader == nullptr) {
      return;
    }
    const int64_t length = devservice::DevService::audio_length(reader->track);
    const int32_t position = static_cast<int32_t>(pick(static_cast<uint32_t>(length)));
    std::string buffer(8192, '\0');
    uint8_t end_flag = 0;
    const int32_t got =
        crateway_readtrack(slot, reader->handle, reinterpret_cast<uint8_t*>(buffer.data()),
                           position, static_cast<int32_t>(buffer.size()), &end_flag);
    if (got > 0) {
      ++good_reads_;
      const int64_t real = std::min<int64_t>(got, length - position);
      bad_reads_ += got > 8192 || buffer.compare(0, static_cast<size_t>(real),
                                                 devservice::DevService::audio_bytes(
                                                     reader->track, position, real)) != 0;
    }
  }

  void report_position(int32_t slot) {
    if (OpenReader* reader = any_reader(slot)) {
      crateway_reportPosition(slot, reader->track, reader->position += 100);
    }
  }

  void share(int32_t slot) {
    if (OpenReader* reader = any_reader(slot)) {
      if (crateway_track_addref(slot, reader->handle) == CRATEWAY_OK) {
        ++reader->references;
      }
    }
  }

  void release(int32_t slot) {
    auto& readers = slots_[slot].readers;
    if (readers.empty()) {
      return;
    }
    const size_t index = pick(static_cast<uint32_t>(readers.size()));
    crateway_closetrack(slot, readers[index].handle);
    if (--readers[index].references == 0) {
      // Released for good: the idle rule may free it, so the host forgets the handle.
      readers.erase(readers.begin() + static_cast<std::ptrdiff_t>(index));
    }
  }

  void locker(int32_t slot) {
    crateway_offline(slot, kFirstTrack + pick(kTrackCount),
                     pick(3) == 0 ? CRATEWAY_OFFLINE_REMOVE : CRATEWAY_OFFLINE_ADD, nullptr);
  }

  devservice::DevService& service_;
  std::mt19937 random_;
  SlotState slots_[kSlots];
  std::set<std::pair<std::string, int64_t>> stores_;
  std::set<crateway_reader*> handed_out_;  // every handle crateway_opentrack returned
  bool broken_ = false;
  int operations_ = 0;
  int faults_ = 0;
  int next_query_tag_ = 0;
  int bad_reads_ = 0;
  int good_reads_ = 0;
  struct IssuedQuery {
    int32_t slot;
    int closes;            // closes of the slot before the query
    size_t statuses_seen;  // status reports of all slots before the query
    std::string what;
  };
  std::string last_fault_ = "none";
  std::map<void*, IssuedQuery> queries_;
  int closes_[kSlots] = {};

 public:
  std::vector<std::string> final_check_;
};

TEST(SoakTest, FourSlotsUnderRandomFaultsEndWholeWithNothingLeaked) {
  // Counted before the service starts: its answer threads grow on demand, so the comparison
  // at the end is made once it has stopped again.
  const int threads_at_start = thread_count();
  const std::map<int, std::string> fds_at_start = open_fds();
  harness::LiveService live;
  HostRecorder::instance().clear();
  std::cout << "soak seed " << kSeed << std::endl;
  ::testing::Test::RecordProperty("seed", static_cast<int>(kSeed));

  auto soak = std::make_unique<Soak>(*live);
  soak->run();
  std::cout << "soak: " << soak->operations() << " operations, " << soak->faults() << " faults, "
            << soak->queries() << " queries, " << soak->good_reads() << " reads with bytes"
            << std::endl;
  // Every library thread must end by itself first; stopping the service would cut requests
  // that still hang.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  live->stop();

  EXPECT_TRUE(wait_for_thread_count(threads_at_start + kSanitizerRuntimeThreads))
      << thread_count() << " threads, " << threads_at_start << " at the start: " << thread_names();
  for (int attempt = 0; attempt < 500 && !new_fds(fds_at_start).empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(new_fds(fds_at_start), "");
  EXPECT_EQ(soak->bad_reads(), 0) << "bytes read that are not the track's";

  for (const std::string& wrong : soak->final_check_) {
    ADD_FAILURE() << wrong;
  }
  EXPECT_TRUE(soak->unanswered().empty()) << "a result after the close";
  for (const auto& [folder, user] : soak->stores()) {
    const TrackStoreProbe probe(folder, user);
    EXPECT_EQ(probe.integrity(), "ok") << folder;
    EXPECT_EQ(probe.files_complete_or_gone(), "") << folder;
  }
}

}  // namespace
}  // namespace crateway::testing
