// The explorer's run of one plan (see explorer.h): the slots as the host sees them, the
// requests of each client answered by the simulated service, the holds released as their time
// comes, and the checks after every step.
#include "explorer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "client/environments.h"
#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "host_harness/linked_plugin.h"
#include "host_harness/temp_folder.h"
#include "reliability/track_store_probe.h"
#include "sim_service.h"
#include "sim_tracks.h"
#include "support/file_bytes.h"
#include "support/manual_clock.h"
#include "support/sanitizers.h"
#include "support/scripted_network.h"

namespace crateway::testing::simulation {
namespace {

using harness::HostRecorder;
using Clock = std::chrono::steady_clock;

constexpr int32_t kSlots = 4;
constexpr int32_t kReadLength = 4096;
constexpr uint64_t kLoadBoundMs = 120000;
constexpr int kLateSteps = 6;
constexpr int kSettleTries = 240;  // a simulated minute in ticks of 250 ms
constexpr int kReloginDeadline = 60;
constexpr int kFinishRounds = 60;  // seconds of simulated time the end waits for results at most
// The longest the request layer waits for an answer (its time limit for a service request; a
// download's stall rule ends a fetch sooner): an answer held past the next login comes by then
// even when no login follows, since a real network never makes the library wait longer.
constexpr uint64_t kLongestWaitMs = 30000;
// ThreadSanitizer slows every thread that a close or logout waits for several times over.
constexpr auto kQuickReturn = std::chrono::seconds(CRATEWAY_TEST_UNDER_TSAN ? 6 : 2);
constexpr const char* kApiUrl = "https://api.sim.test/v4";

// A data folder as its files were while it was read: each folder (with no bytes) and each file
// with its bytes, by its path inside the folder. A file removed between the listing and its
// read (a temporary event file, the database's journal) is left out.
using FolderImage = std::map<std::string, std::optional<std::string>>;

FolderImage read_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  FolderImage image;
  std::error_code error;
  fs::recursive_directory_iterator entry(folder, error);
  for (const fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
    std::error_code gone;
    const std::string name = entry->path().lexically_relative(folder).string();
    if (entry->is_directory(gone)) {
      image[name] = std::nullopt;
    } else if (entry->is_regular_file(gone)) {
      std::ifstream file(entry->path(), std::ios::binary);
      if (file) {
        image[name] = std::string(std::istreambuf_iterator<char>(file), {});
      }
    }
  }
  return image;
}

void write_folder(const FolderImage& image, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  for (const auto& [name, bytes] : image) {  // a folder's name sorts before its files'
    if (bytes) {
      write_bytes((to / name).string(), *bytes);
    } else {
      std::filesystem::create_directories(to / name);
    }
  }
}

// Copies a data folder as a crash leaves it: as its files were at one moment. The library's
// threads go on writing meanwhile, and one read file by file could hold a track file from before
// its last bytes beside a database from after them, which no crash leaves. Two reads one after
// the other that are alike are the folder at the moment between them; whether such a pair was
// found within a few tries (and written into `to`).
bool copy_as_a_crash_leaves_it(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr int kTries = 5;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const FolderImage image = read_folder(from);
    if (image == read_folder(from)) {
      write_folder(image, to);
      return true;
    }
  }
  return false;
}

const char* action_name(Action action) {
  static const char* const names[] = {
      "init",       "login-code",      "login-resume", "logout",         "close",   "query",
      "playlists",  "playlist-tracks", "open",         "read",           "jump",    "addref",
      "closetrack", "report-position", "offline-add",  "offline-remove", "next-dj", "idle"};
  return names[static_cast<int>(action)];
}

struct Reader {
  crateway_reader* handle = nullptr;
  int64_t track = 0;
  int references = 1;
  int64_t position = 0;
  int tag = 0;
  int newest_version = 0;  // the newest version this deck has read
};

struct SlotState {
  std::unique_ptr<harness::TempFolder> folder;
  bool initialized = false;
  bool logged_in = false;
  int generation = 0;  // a new one at every init, login by code, logout and close
  int64_t user = 0;    // whose login the folder holds
  // The user of a login by code under way: the folder holds it only once it succeeds, since a
  // code the service refuses leaves the login before it in place.
  int64_t logging_in = 0;
  ScriptedNetwork* network = nullptr;
  size_t seen = 0;  // requests of network looked at
  // Where each generation's requests begin in network's log (first request, generation): a
  // request recorded before a logout or login returned was made in the generation before it.
  std::vector<std::pair<size_t, int>> generation_starts;
  bool crash_image = false;  // a client started on a crash image: a well-behaved network
  std::vector<Reader> readers;
};

enum class PromiseKind { result, load, offline };

struct Promise {
  PromiseKind kind = PromiseKind::result;
  int32_t slot = 0;
  int generation = 0;
  int step = 0;
  uint64_t made_ms = 0;
  bool expected = true;  // the call said a callback would come
  int finals = 0;
  bool bound_checked = false;
};

struct Hold {
  int32_t slot = 0;
  ScriptedNetwork* network = nullptr;
  size_t index = 0;
  Fault fault = Fault::none;
  int release_step = 0;        // released at this step at the latest
  int release_generation = 0;  // or as soon as the slot reaches this generation (0: no such)
  uint64_t release_ms = 0;     // or once the simulated clock reaches this time (0: no such)
  bool paced = false;
  // A trickle stays one once it comes: a late one goes on with a piece at every step after its
  // release, as its layer holds it again after every piece.
  bool trickle = false;
};

struct BearerOwner {
  int32_t slot = 0;
  int generation = 0;
};

class Run {
 public:
  Run(uint64_t seed, Outcome& outcome)
      : seed_(seed),
        outcome_(outcome),
        track_random_(seed * 0x9e3779b97f4a7c15ULL + 1),
        tracks_(track_random_),
        service_(tracks_) {}

  void execute(const std::vector<Step>& plan) {
    std::mt19937_64 crash_random(seed_ + 3);
    const int crash_step = plan.empty() ? -1
                                        : std::uniform_int_distribution<int>(
                                              0, static_cast<int>(plan.size()) - 1)(crash_random);
    start();
    for (size_t i = 0; i < plan.size(); ++i) {
      step_ = static_cast<int>(i);
      trace(describe(plan[i]));
      take(plan[i]);
      pump();
      pass_time(plan[i].ms);
      play_decks();
      check_loads();
      if (step_ == crash_step) {
        snapshot();
      }
      ++outcome_.steps;
    }
    step_ = static_cast<int>(plan.size());
    finish();
  }

 private:
  // ---- set-up and end ----
  void start() {
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      recorder().attach(harness::linked_plugin(), slot);
      test_seam::point_environment(slot, kApiUrl, "");
      slots_[slot].folder = std::make_unique<harness::TempFolder>("crateway-explore");
    }
    // What earlier runs were told is of no use here, and would make every look at the logs
    // slower over a long exploration.
    recorder().clear();
    test_seam::set_request_layer_maker([this](int32_t environment) {
      auto network = std::make_unique<ScriptedNetwork>();
      SlotState& slot = slots_[environment];
      slot.network = network.get();
      slot.seen = 0;
      slot.generation_starts = {{0, slot.generation}};
      return network;
    });
  }

  void finish() {
    trace("end: every held answer released, the network well-behaved from now on");
    draining_ = true;
    // A callback may still be on its way after the holds are gone: the scripted layer has one
    // delivery thread per client, where a download's pause before its retry holds up the
    // answers behind it (the live layer would deliver them beside it), so the end goes on for
    // up to a simulated minute while a promised result is missing.
    for (int round = 0; round < kFinishRounds && (round < 4 || result_missing()); ++round) {
      for (Hold& hold : holds_) {
        hold.release_step = 0;
      }
      release_due();
      pump();
      pass_time(1000);
    }
    for (auto& [tag, promise] : promises_) {
      if (owed_result(promise)) {
        checks().expect(promise.finals >= 1, Check::one_final_answer, step_,
                        "the call of step " + std::to_string(promise.step) + " (tag " +
                            std::to_string(tag) + ") never got its result callback");
      }
    }
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      if (slots_[slot].initialized) {
        close(slot);
      }
    }
    check_crash_image();
    test_seam::set_request_layer_maker(nullptr);
    test_seam::reset_environments();
  }

  bool owed_result(const Promise& promise) const {
    return promise.kind == PromiseKind::result && promise.expected &&
           slots_[promise.slot].initialized;
  }
  bool result_missing() const {
    return std::any_of(promises_.begin(), promises_.end(), [this](const auto& entry) {
      return owed_result(entry.second) && entry.second.finals == 0;
    });
  }

  static HostRecorder& recorder() { return HostRecorder::instance(); }
  InvariantChecks& checks() { return outcome_.checks; }
  void trace(const std::string& line) {
    outcome_.trace.push_back("[" + std::to_string(step_) + "] " + line);
  }
  uint64_t now_ms() { return clock_->monotonic_ms(); }

  // ---- host calls ----
  // A host starts a slot and logs in before it does much else: most calls on a slot that is
  // not there yet, or not logged in, become the call that gets it there.
  static Action as_host_would(const Step& step, const SlotState& slot) {
    const bool needs_login = step.action != Action::init && step.action != Action::login_code &&
                             step.action != Action::login_resume && step.action != Action::idle;
    if (!needs_login || step.b % 4 == 0) {
      return step.action;
    }
    if (!slot.initialized) {
      return Action::init;
    }
    if (!slot.logged_in && step.action != Action::logout && step.action != Action::close) {
      return Action::login_code;
    }
    return step.action;
  }

  void take(const Step& planned) {
    SlotState& slot = slots_[planned.slot];
    const int32_t n = planned.slot;
    Step step = planned;
    step.action = as_host_would(planned, slot);
    if (step.action != planned.action) {
      trace("  taken as " + describe(step));
    }
    switch (step.action) {
      case Action::init: {
        if (slot.initialized) {
          return;
        }
        next_generation(slot);
        const std::vector<uint8_t> key = harness::fixed_key_block();
        crateway_init(n, devservice::kDemoClientId, "", key.data(),
                      static_cast<int32_t>(key.size()), harness::kTestRedirectUri,
                      slot.folder->path().c_str());
        slot.initialized = true;
        return;
      }
      case Action::login_code: {
        if (!slot.initialized || slot.logged_in) {
          return;
        }
        next_generation(slot);
        slot.logging_in = 100 + n * 10 + static_cast<int64_t>(step.a % 3);
        crateway_login(n, SimService::code_for(slot.logging_in).c_str());
        return;
      }
      case Action::login_resume:
        crateway_login(n, nullptr);
        return;
      case Action::logout:
        if (slot.initialized) {
          log_out(n);
        }
        return;
      case Action::next_dj:
        if (!slot.initialized || !slot.logged_in) {
          return;
        }
        log_out(n);
        next_generation(slot);
        slot.logging_in = 100 + n * 10 + (slot.user - 100 - n * 10 + 1 + step.a % 2) % 3;
        crateway_login(n, SimService::code_for(slot.logging_in).c_str());
        return;
      case Action::close:
        if (slot.initialized) {
          close(n);
        }
        return;
      case Action::query: {
        const int tag = next_tag_++;
        const std::string generation = std::to_string(slot.generation);
        const char* names[] = {"q", "e"};
        const char* values[] = {"night", generation.c_str()};
        crateway_request* request =
            crateway_query(n, "/catalog/search/", tag_value(tag), CRATEWAY_METHOD_GET, names,
                           values, 2, nullptr, nullptr, 0, nullptr);
        promise(tag, PromiseKind::result, n, request != nullptr);
        return;
      }
      case Action::playlists:
      case Action::playlist_tracks: {
        const int tag = next_tag_++;
        const bool list = step.action == Action::playlists;
        const int64_t playlist = slot.user * 10 + step.a % 2;
        const int32_t result = crateway_get_playlist(
            n, list ? CRATEWAY_PLAYLIST_LIST : CRATEWAY_PLAYLIST_TRACKS, playlist, tag_value(tag));
        promise(tag, PromiseKind::result, n, result == CRATEWAY_OK);
        return;
      }
      case Action::open: {
        const int tag = next_tag_++;
        const int64_t track = SimTracks::track_of_choice(step.a);
        crateway_reader* reader = crateway_opentrack(n, track, tag_value(tag));
        // A slot without a client answers an open with null and no callback at all.
        promise(tag, PromiseKind::load, n, slot.initialized);
        if (reader != nullptr) {
          slot.readers.push_back(Reader{reader, track, 1, 0, tag});
        }
        return;
      }
      case Action::read:
      case Action::jump: {
        if (slot.readers.empty()) {
          return;
        }
        Reader& reader = slot.readers[step.a % slot.readers.size()];
        if (step.action == Action::jump) {
          reader.position =
              static_cast<int64_t>(step.b % 1000) * tracks_.current(reader.track).length / 1000;
        }
        // A deck reads on while the step lasts.
        for (uint32_t reads = 1 + step.b % 6; reads > 0; --reads) {
          read(n, reader);
        }
        return;
      }
      case Action::addref:
        if (!slot.readers.empty()) {
          Reader& reader = slot.readers[step.a % slot.readers.size()];
          if (crateway_track_addref(n, reader.handle) == CRATEWAY_OK) {
            ++reader.references;
          }
        }
        return;
      case Action::closetrack:
        if (!slot.readers.empty()) {
          const size_t index = step.a % slot.readers.size();
          crateway_closetrack(n, slot.readers[index].handle);
          if (--slot.readers[index].references == 0) {
            promises_[slot.readers[index].tag].bound_checked = true;
            slot.readers.erase(slot.readers.begin() + static_cast<std::ptrdiff_t>(index));
          }
        }
        return;
      case Action::report_position:
        if (!slot.readers.empty()) {
          const Reader& reader = slot.readers[step.a % slot.readers.size()];
          crateway_reportPosition(n, reader.track, static_cast<int32_t>(step.b % 180000));
        }
        return;
      case Action::offline_add:
      case Action::offline_remove: {
        const int tag = next_tag_++;
        const int64_t track = SimTracks::track_of_choice(step.a);
        const bool add = step.action == Action::offline_add;
        const int32_t result = crateway_offline(
            n, track, add ? CRATEWAY_OFFLINE_ADD : CRATEWAY_OFFLINE_REMOVE, tag_value(tag));
        if (add) {
          promise(tag, PromiseKind::offline, n, result == CRATEWAY_OK);
        }
        return;
      }
      case Action::idle:
        return;
    }
  }

  static void* tag_value(int tag) { return reinterpret_cast<void*>(static_cast<intptr_t>(tag)); }

  void promise(int tag, PromiseKind kind, int32_t slot, bool expected) {
    Promise& made = promises_[tag];
    made.kind = kind;
    made.slot = slot;
    made.generation = slots_[slot].generation;
    made.step = step_;
    made.made_ms = now_ms();
    made.expected = expected;
  }

  static void next_generation(SlotState& slot) {
    ++slot.generation;
    slot.logging_in = 0;  // a login by code that has not succeeded by now never will
    if (slot.network != nullptr) {
      slot.generation_starts.emplace_back(slot.network->requests().size(), slot.generation);
    }
  }

  // The generation in which the index-th request of the slot's network was made.
  static int generation_of_request(const SlotState& slot, size_t index) {
    int generation = slot.generation;
    for (const auto& [first, made_in] : slot.generation_starts) {
      if (first <= index) {
        generation = made_in;
      }
    }
    return generation;
  }

  void log_out(int32_t n) {
    SlotState& slot = slots_[n];
    timed("crateway_logout", [n] { crateway_logout(n); });
    next_generation(slot);
    slot.logged_in = false;
    slot.readers.clear();
  }

  void close(int32_t n) {
    SlotState& slot = slots_[n];
    // Its requests end with the client: nothing is released into them any more.
    std::vector<Hold> kept;
    for (const Hold& hold : holds_) {
      if (hold.network != slot.network) {
        kept.push_back(hold);
      }
    }
    holds_ = std::move(kept);
    slot.network = nullptr;
    timed("crateway_close", [n] { crateway_close(n); });
    if (slot.user != 0) {
      const std::string stored =
          stored_tracks_whole(TrackStoreProbe(slot.folder->path(), slot.user));
      checks().expect(stored.empty(), Check::store_holds_whole_versions, step_,
                      "slot " + std::to_string(n) + " closed: " + stored);
    }
    next_generation(slot);
    slot.initialized = false;
    slot.logged_in = false;
    slot.readers.clear();
    for (auto& [tag, promise] : promises_) {
      if (promise.slot == n) {
        promise.bound_checked = true;
        promise.expected = false;
      }
    }
  }

  template <typename Call>
  void timed(const char* name, Call call) {
    const auto started = Clock::now();
    clock_->drive_while(call);
    const auto took = Clock::now() - started;
    outcome_.longest_return_ms =
        std::max<int64_t>(outcome_.longest_return_ms,
                          std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    checks().expect(
        took < kQuickReturn, Check::close_logout_within_2s, step_,
        std::string(name) + " took " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
            " ms");
  }

  // Every open deck plays on a little between two host calls.
  void play_decks() {
    for (int32_t n = 0; n < kSlots; ++n) {
      for (Reader& reader : slots_[n].readers) {
        read(n, reader);
        // About where a deck that has read this far plays (176 400 bytes of audio a second).
        crateway_reportPosition(n, reader.track, static_cast<int32_t>(reader.position / 176));
      }
    }
  }

  void read(int32_t n, Reader& reader) {
    uint8_t buffer[kReadLength];
    uint8_t end_flag = 0;
    const int32_t got = crateway_readtrack(
        n, reader.handle, buffer, static_cast<int32_t>(reader.position), kReadLength, &end_flag);
    const std::string where =
        "track " + std::to_string(reader.track) + " at " + std::to_string(reader.position);
    if (got > 0) {
      const int version = tracks_.matching_version(reader.track, reader.position, buffer, got);
      checks().expect(version >= 0, Check::read_bytes_of_one_version, step_,
                      "a read of " + std::to_string(got) + " bytes of " + where +
                          " is no one version: " +
                          tracks_.describe_bytes(reader.track, reader.position, buffer, got));
      // Once a deck has met a newer version, an older one can come only from a stale cache.
      checks().expect(
          version < 0 || version >= reader.newest_version, Check::read_bytes_of_one_version, step_,
          "a read of " + std::to_string(got) + " bytes of " + where + " gave version " +
              std::to_string(version) + " after version " + std::to_string(reader.newest_version));
      reader.newest_version = std::max(reader.newest_version, version);
    }
    if (end_flag != 0) {
      checks().expect(tracks_.is_end_of_a_version(reader.track, reader.position + std::max(got, 0)),
                      Check::read_no_false_end, step_,
                      "a read of " + where + " returned " + std::to_string(got) +
                          " with the end flag before the end of any version (length " +
                          std::to_string(tracks_.current(reader.track).length) + ")");
    }
    trace("  read " + where + ": " + std::to_string(got) + (end_flag ? " end" : ""));
    if (got > 0) {
      reader.position += got;
    }
  }

  // ---- the network ----
  void pump() {
    for (int round = 0; round < 200; ++round) {
      bool answered = false;
      for (int32_t n = 0; n < kSlots; ++n) {
        SlotState& slot = slots_[n];
        if (slot.network == nullptr) {
          continue;
        }
        checks().expect(
            settle(*slot.network), Check::network_settles, step_,
            "slot " + std::to_string(n) + "'s answers did not settle within a simulated minute");
        const std::vector<RecordedRequest> log = slot.network->requests();
        for (; slot.seen < log.size(); ++slot.seen) {
          answer(n, slot.seen, log[slot.seen]);
          answered = true;
        }
      }
      clock_->settle(0, std::chrono::seconds(2));
      observe();
      if (!answered) {
        return;
      }
    }
  }

  // Lets a client's network deliver all it can. A callback may wait for a thread that sleeps on
  // the driven clock (a library restarted from an answer joins its threads), so time moves on
  // meanwhile, as it would while the host waits.
  bool settle(ScriptedNetwork& network) {
    const auto asleep = [this](std::thread::id thread) { return clock_->is_sleeping(thread); };
    for (int tries = 0; tries < kSettleTries; ++tries) {
      if (network.settle(asleep, std::chrono::milliseconds(tries == 0 ? 200 : 10))) {
        return true;
      }
      clock_->advance(250);
    }
    return false;
  }

  void answer(int32_t n, size_t index, const RecordedRequest& request) {
    SlotState& slot = slots_[n];
    ++outcome_.requests;
    const RequestKind kind = kind_of(request);
    const std::string what = std::string("slot ") + std::to_string(n) + " #" +
                             std::to_string(index) + " " + request.method + " " + request.target;
    check_request(n, index, request, what);
    if (slot.crash_image && (kind == RequestKind::audio || kind == RequestKind::location)) {
      return;  // the crash image's tracks are looked at as start-up left them
    }
    int generation = generation_of_request(slot, index);
    if (kind == RequestKind::query) {
      for (const auto& [name, value] : request.parameters) {
        if (name == "e") {
          generation = std::atoi(value.c_str());
        }
      }
    }
    const int64_t track = kind == RequestKind::audio ? SimTracks::track_of_url(request.target) : 0;
    const uint64_t count = request_counts_[{n, static_cast<int>(kind), track}]++;
    std::mt19937_64 random(seed_ ^ (static_cast<uint64_t>(n) << 56) ^
                           (static_cast<uint64_t>(kind) << 48) ^
                           (static_cast<uint64_t>(track) << 20) ^ (count * 0x9e3779b97f4a7c15ULL));
    Reply reply = service_.reply(request, random, !slot.crash_image && !draining_);
    for (const std::string& issued : reply.issued) {
      bearers_[issued] = BearerOwner{n, generation};
    }
    std::string range;
    for (const auto& [name, value] : request.headers) {
      if (name == "Range" || name == "If-Range") {
        range += " " + name + ": " + value;
      }
    }
    outcome_.faults += (reply.fault != Fault::none) + (reply.timing != Fault::none);
    trace("  " + what + range + " -> " + fault_name(reply.fault) +
          (reply.timing != Fault::none ? std::string(", ") + fault_name(reply.timing) : "") +
          (reply.version != 0 ? " (version " + std::to_string(reply.version) + ")" : "") +
          (reply.paced ? " paced" : "") +
          (reply.habit.any() ? ", host " + reply.habit.describe() : ""));
    if (reply.fault == Fault::status_409 && reply.timing == Fault::none) {
      (generation == slot.generation ? current_409_ : stale_409_) = true;
    }
    Hold hold{n, slot.network, index, reply.fault, 0, 0};
    hold.trickle = reply.fault == Fault::trickle;
    if (reply.timing != Fault::none) {
      hold.fault = reply.timing;
    }
    switch (hold.fault) {
      // A late answer may be paced as well: once its time comes, its blocks go on arriving one
      // at every tick, so the hold stays until the last of them has gone.
      case Fault::late:
        reply.answer.hold_before_block = 0;
        hold.release_step = step_ + 1 + static_cast<int>(random() % kLateSteps);
        hold.paced = reply.paced;
        holds_.push_back(hold);
        break;
      case Fault::late_past_relogin:
        reply.answer.hold_before_block = 0;
        hold.release_step = step_ + kReloginDeadline;
        hold.release_generation = slot.generation + 2;
        hold.release_ms = now_ms() + kLongestWaitMs;
        hold.paced = reply.paced;
        holds_.push_back(hold);
        break;
      case Fault::stall:
        hold.release_step = step_ + 2 + static_cast<int>(random() % kLateSteps);
        holds_.push_back(hold);
        break;
      case Fault::trickle:
        hold.release_step = -1;  // one piece at every step
        holds_.push_back(hold);
        break;
      default:
        if (reply.paced) {
          hold.paced = true;  // one block at every tick of time
          holds_.push_back(hold);
        }
        break;
    }
    if (reply.answer.hold_before_block && kind == RequestKind::heartbeat &&
        reply.answer.status == 409) {
      late_409_.insert({slot.network, index});
    }
    late_generation_[{slot.network, index}] = generation;
    slot.network->answer_if_open(index, std::move(reply.answer));  // unless cancelled meanwhile
  }

  void check_request(int32_t n, size_t index, const RecordedRequest& request,
                     const std::string& what) {
    const SlotState& slot = slots_[n];
    const int made_in = generation_of_request(slot, index);
    if (request.authorization) {
      const auto owner = bearers_.find(*request.authorization);
      if (owner != bearers_.end()) {
        checks().expect(owner->second.slot == n && owner->second.generation == made_in,
                        Check::no_request_of_ended_login, step_,
                        what + " carries " + *request.authorization + " of slot " +
                            std::to_string(owner->second.slot) + "'s login " +
                            std::to_string(owner->second.generation) + ", which ended (made in " +
                            std::to_string(made_in) + ")");
      }
    }
    for (const auto& [name, value] : request.parameters) {
      if (name == "e" && kind_of(request) == RequestKind::query) {
        checks().expect(std::atoi(value.c_str()) == made_in || !request.authorization,
                        Check::no_request_of_ended_login, step_,
                        what + " is a query of login " + value + " sent in login " +
                            std::to_string(slot.generation) + " with " +
                            request.authorization.value_or("no bearer"));
      }
    }
  }

  // Releases what is due: held answers whose time or login change came, and the next piece of
  // every trickle (at each step) or paced answer (at each tick, ticks_only).
  void release_due(bool ticks_only = false) {
    std::vector<Hold> kept;
    for (const Hold& hold : holds_) {
      if (ticks_only && !hold.paced) {
        kept.push_back(hold);
        continue;
      }
      SlotState& slot = slots_[hold.slot];
      if (slot.network != hold.network) {
        continue;
      }
      const std::vector<size_t> waiting = hold.network->waiting();
      const bool piecewise = hold.trickle || hold.paced;
      if (std::find(waiting.begin(), waiting.end(), hold.index) == waiting.end()) {
        if (!piecewise && !hold.network->is_open(hold.index)) {
          continue;  // cancelled meanwhile
        }
        // Not at its hold yet: a trickle between two pieces, or an answer whose first blocks
        // its transfer class holds back. Dropping the hold then would leave the answer stalled
        // for ever once the class lets it on, longer than the request layer ever waits.
        kept.push_back(hold);
        continue;
      }
      // A trickle's or a paced answer's release step is already past: its pieces are due at once.
      const bool due =
          step_ >= hold.release_step ||
          (hold.release_generation != 0 && slot.generation >= hold.release_generation) ||
          (hold.release_ms != 0 && now_ms() >= hold.release_ms);
      if (!due) {
        kept.push_back(hold);
        continue;
      }
      const int generation = late_generation_[{hold.network, hold.index}];
      if (late_409_.count({hold.network, hold.index}) != 0) {
        (generation == slot.generation ? current_409_ : stale_409_) = true;
      }
      if (!piecewise) {
        trace("  slot " + std::to_string(hold.slot) + " #" + std::to_string(hold.index) +
              " released (" + fault_name(hold.fault) + ", made in login " +
              std::to_string(generation) + ", now " + std::to_string(slot.generation) + ")");
      }
      hold.network->release_if_open(hold.index);  // unless cancelled meanwhile
      if (piecewise) {
        kept.push_back(hold);
      }
    }
    holds_ = std::move(kept);
  }

  void pass_time(uint32_t ms) {
    release_due();
    pump();
    for (uint32_t passed = 0; passed < ms; passed += 250) {
      clock_->advance(250);
      clock_->settle(0, std::chrono::seconds(2));
      release_due(true);
      pump();
    }
    current_409_ = false;
    stale_409_ = false;
  }

  // ---- what the host was told ----
  void observe() {
    const std::vector<harness::StatusEvent> statuses = recorder().statuses();
    for (; status_seen_ < statuses.size(); ++status_seen_) {
      const harness::StatusEvent& event = statuses[status_seen_];
      if (event.slot < 0 || event.slot >= kSlots) {
        continue;
      }
      SlotState& slot = slots_[event.slot];
      trace("  status slot " + std::to_string(event.slot) + ": " + std::to_string(event.code) +
            " " + event.text.substr(0, 60));
      if (event.code == CRATEWAY_STATUS_LOGIN_SUCCESS) {
        slot.logged_in = true;
        slot.user = slot.logging_in != 0 ? slot.logging_in : slot.user;
        slot.logging_in = 0;
      } else if (event.code == CRATEWAY_STATUS_LOGIN_FAILED ||
                 event.code == CRATEWAY_STATUS_LOGGED_OUT ||
                 event.code == CRATEWAY_STATUS_AUTHORIZE) {
        slot.logged_in = false;
        slot.logging_in = 0;
      } else if (event.code == CRATEWAY_STATUS_STOP_PLAYBACK) {
        checks().expect(current_409_ || !stale_409_, Check::ended_login_changes_nothing, step_,
                        "slot " + std::to_string(event.slot) +
                            " told \"Stop playback.\" by a 409 of an ended login");
      }
    }
    const std::vector<harness::ResultEvent> results = recorder().results();
    for (; result_seen_ < results.size(); ++result_seen_) {
      const harness::ResultEvent& event = results[result_seen_];
      const int tag = static_cast<int>(reinterpret_cast<intptr_t>(event.user_data));
      const auto found = promises_.find(tag);
      if (found == promises_.end()) {
        continue;
      }
      Promise& promise = found->second;
      ++promise.finals;
      checks().expect(promise.finals == 1, Check::one_final_answer, step_,
                      "the call of step " + std::to_string(promise.step) + " got result " +
                          std::to_string(promise.finals) + " (code " + std::to_string(event.code) +
                          ")");
      if (!event.answered_locally()) {
        checks().expect(event.code != CRATEWAY_RESULT_OK ||
                            promise.generation == slots_[promise.slot].generation,
                        Check::ended_login_changes_nothing, step_,
                        "the call of step " + std::to_string(promise.step) + " of login " +
                            std::to_string(promise.generation) +
                            " answered with code 0 after that login ended (now " +
                            std::to_string(slots_[promise.slot].generation) +
                            "): " + event.body.value_or("").substr(0, 80));
      }
    }
    const std::vector<harness::TrackEvent> tracks = recorder().tracks();
    for (; track_seen_ < tracks.size(); ++track_seen_) {
      const harness::TrackEvent& event = tracks[track_seen_];
      if (event.code == CRATEWAY_LOAD_PROGRESS) {
        continue;
      }
      const int tag = static_cast<int>(reinterpret_cast<intptr_t>(event.user_data));
      const auto found = promises_.find(tag);
      if (found == promises_.end()) {
        continue;
      }
      Promise& promise = found->second;
      ++promise.finals;
      trace("  load of step " + std::to_string(promise.step) +
            " ended: " + std::to_string(event.code));
      checks().expect(promise.finals == 1, Check::one_final_answer, step_,
                      "the load of step " + std::to_string(promise.step) + " ended " +
                          std::to_string(promise.finals) + " times (code " +
                          std::to_string(event.code) + ")");
    }
  }

  void check_loads() {
    for (auto& [tag, promise] : promises_) {
      if (promise.kind != PromiseKind::load || !promise.expected || promise.bound_checked ||
          promise.finals > 0 || promise.generation != slots_[promise.slot].generation) {
        continue;
      }
      if (now_ms() - promise.made_ms > kLoadBoundMs) {
        promise.bound_checked = true;
        checks().failed(Check::load_ends_in_time, step_,
                        "the load of step " + std::to_string(promise.step) + " (slot " +
                            std::to_string(promise.slot) + ") has no outcome after " +
                            std::to_string(kLoadBoundMs / 1000) + " s");
      } else {
        checks().passed(Check::load_ends_in_time);
      }
    }
  }

  // ---- the crash ----
  void snapshot() {
    for (int32_t n = 0; n < kSlots; ++n) {
      const SlotState& slot = slots_[n];
      if (slot.initialized && slot.logged_in && slot.user != 0) {
        crash_image_ = std::make_unique<harness::TempFolder>("crateway-explore-crash");
        if (!copy_as_a_crash_leaves_it(slot.folder->path(), crash_image_->path())) {
          crash_image_.reset();
          trace("  no crash image of slot " + std::to_string(n) + ": its files kept changing");
          return;
        }
        crash_user_ = slot.user;
        trace("  crash image of slot " + std::to_string(n) + " taken");
        return;
      }
    }
  }

  void check_crash_image() {
    if (!crash_image_) {
      return;
    }
    SlotState& slot = slots_[0];
    slot.folder = std::move(crash_image_);
    slot.crash_image = true;
    slot.user = crash_user_;
    next_generation(slot);
    const std::vector<uint8_t> key = harness::fixed_key_block();
    crateway_init(0, devservice::kDemoClientId, "", key.data(), static_cast<int32_t>(key.size()),
                  harness::kTestRedirectUri, slot.folder->path().c_str());
    slot.initialized = true;
    pump();
    pass_time(3000);  // the stored login resumes and the store's start-up runs
    const TrackStoreProbe probe(slot.folder->path(), crash_user_);
    const std::string files = store_agrees_with_files(probe);
    const std::string integrity = probe.integrity();
    checks().expect(files.empty() && integrity == "ok", Check::crash_leaves_whole_store, step_,
                    "after the crash: " + files + " database: " + integrity);
    const std::string stored = stored_tracks_whole(probe);
    checks().expect(stored.empty(), Check::store_holds_whole_versions, step_,
                    "after the crash: " + stored);
    close(0);
  }

  // A file that is not stored is gone after start-up unless the locker downloads it again, and
  // a stored row has its file.
  static std::string store_agrees_with_files(const TrackStoreProbe& probe) {
    const std::set<int64_t> locker = probe.locker_tracks();
    const std::set<int64_t> files = probe.track_files();
    for (const int64_t track : files) {
      if (!probe.stored_size(track) && locker.count(track) == 0) {
        return "track " + std::to_string(track) + " has a file but is not stored";
      }
    }
    for (int64_t track = SimTracks::kFirstTrack;
         track < SimTracks::kFirstTrack + SimTracks::kTrackCount; ++track) {
      if (probe.stored_size(track) && files.count(track) == 0) {
        return "track " + std::to_string(track) + " is stored in the database without a file";
      }
    }
    return "";
  }

  // A stored track's file holds exactly one served version's bytes, padded to whole 1024-byte
  // blocks, and its stored size is that version's length.
  std::string stored_tracks_whole(const TrackStoreProbe& probe) const {
    for (const int64_t track : probe.track_files()) {
      const auto stored = probe.stored_size(track);
      if (!stored) {
        continue;
      }
      const std::string bytes = read_bytes(probe.track_path(track));
      const int64_t padded = (*stored + 1023) / 1024 * 1024;
      if (!SimTracks::known(track) || static_cast<int64_t>(bytes.size()) != padded ||
          !tracks_.is_whole_version(track, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    *stored)) {
        return "track " + std::to_string(track) + " is stored with " + std::to_string(*stored) +
               " bytes that are no whole version";
      }
    }
    return "";
  }

  const uint64_t seed_;
  Outcome& outcome_;
  ManualClockScope clock_;
  std::mt19937_64 track_random_;
  // How many requests of each kind (and track) each slot has made: with the seed, what a
  // request's behaviour is drawn from, so that one request more or less of another kind (a
  // heartbeat that a thread sent a tick earlier) changes no other request's behaviour.
  std::map<std::tuple<int32_t, int, int64_t>, uint64_t> request_counts_;
  SimTracks tracks_;
  SimService service_;
  SlotState slots_[kSlots];
  std::map<int, Promise> promises_;
  std::vector<Hold> holds_;
  std::map<std::string, BearerOwner> bearers_;
  std::map<std::pair<ScriptedNetwork*, size_t>, int> late_generation_;
  std::set<std::pair<ScriptedNetwork*, size_t>> late_409_;
  bool draining_ = false;  // the run's end: every answer at once and as it should be
  bool current_409_ = false;
  bool stale_409_ = false;
  int next_tag_ = 1;
  int step_ = 0;
  size_t status_seen_ = 0;
  size_t result_seen_ = 0;
  size_t track_seen_ = 0;
  std::unique_ptr<harness::TempFolder> crash_image_;
  int64_t crash_user_ = 0;
};

}  // namespace

std::string describe(const Step& step) {
  std::string text =
      std::string("slot ") + std::to_string(step.slot) + " " + action_name(step.action);
  switch (step.action) {
    case Action::login_code:
      text += " user choice " + std::to_string(step.a % 3);
      break;
    case Action::open:
    case Action::offline_add:
    case Action::offline_remove:
      text += " track " + std::to_string(SimTracks::track_of_choice(step.a));
      break;
    case Action::read:
    case Action::addref:
    case Action::closetrack:
      text += " reader choice " + std::to_string(step.a);
      break;
    case Action::jump:
      text += " reader choice " + std::to_string(step.a) + " to " + std::to_string(step.b % 1000) +
              "/1000 of the track";
      break;
    default:
      break;
  }
  return text + " (+" + std::to_string(step.ms) + " ms)";
}

std::vector<Step> plan_for(uint64_t seed, int steps) {
  std::mt19937_64 random(seed);
  // Weights of the actions: reading dominates, as on a deck; logins and closes are rarer.
  const std::pair<Action, int> weights[] = {{Action::init, 6},         {Action::login_code, 6},
                                            {Action::login_resume, 1}, {Action::logout, 1},
                                            {Action::close, 1},        {Action::query, 8},
                                            {Action::playlists, 3},    {Action::playlist_tracks, 2},
                                            {Action::open, 8},         {Action::read, 28},
                                            {Action::jump, 6},         {Action::addref, 2},
                                            {Action::closetrack, 2},   {Action::report_position, 3},
                                            {Action::offline_add, 2},  {Action::offline_remove, 1},
                                            {Action::next_dj, 2},      {Action::idle, 6}};
  int total = 0;
  for (const auto& [action, weight] : weights) {
    total += weight;
  }
  std::vector<Step> plan;
  for (int i = 0; i < steps; ++i) {
    int roll = std::uniform_int_distribution<int>(0, total - 1)(random);
    Step step;
    for (const auto& [action, weight] : weights) {
      if (roll < weight) {
        step.action = action;
        break;
      }
      roll -= weight;
    }
    // Two slots do most of the work, so their logins meet each other's late answers.
    step.slot = std::uniform_int_distribution<int>(0, 9)(random) < 8
                    ? static_cast<int32_t>(random() % 2)
                    : static_cast<int32_t>(2 + random() % 2);
    step.a = static_cast<uint32_t>(random());
    step.b = static_cast<uint32_t>(random());
    step.ms = std::uniform_int_distribution<uint32_t>(100, 3000)(random);
    plan.push_back(step);
  }
  return plan;
}

Outcome run_plan(uint64_t seed, const std::vector<Step>& plan) {
  Outcome outcome;
  Run run(seed, outcome);
  run.execute(plan);
  return outcome;
}

std::vector<Step> shrink(uint64_t seed, const std::vector<Step>& plan, Check check,
                         std::chrono::seconds budget) {
  const auto deadline = Clock::now() + budget;
  const auto fails = [&](const std::vector<Step>& candidate) {
    const Outcome outcome = run_plan(seed, candidate);
    for (const Violation& violation : outcome.checks.violations()) {
      if (violation.check == check) {
        return true;
      }
    }
    return false;
  };
  std::vector<Step> best = plan;
  for (size_t chunk = best.size() / 2; chunk >= 1 && Clock::now() < deadline;) {
    bool cut = false;
    for (size_t from = 0; from < best.size() && Clock::now() < deadline;) {
      std::vector<Step> candidate(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(from));
      candidate.insert(
          candidate.end(),
          best.begin() + static_cast<std::ptrdiff_t>(std::min(from + chunk, best.size())),
          best.end());
      if (fails(candidate)) {
        best = std::move(candidate);
        cut = true;
      } else {
        from += chunk;
      }
    }
    if (!cut) {
      chunk /= 2;
    }
  }
  return best;
}

}  // namespace crateway::testing::simulation
