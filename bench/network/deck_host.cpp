// deck_host: the host side of the shared-link benchmark (run_network_bench.sh runs it in the
// host's network namespace, over a link of limited bandwidth). It loads the plug-in through
// dlopen, logs a new user in for every run, and plays deck A the way a DJ application does: the
// deck starts once its first bytes are readable, reads its audio at the track's rate, waits where
// nothing is readable, and reports its position every 100 ms; meanwhile decks B, C and D preload
// their tracks. Every 100 ms it measures deck A's margin: the seconds of audio readable ahead of
// its position, found by reading ahead (a read of a byte where nothing is readable returns -2).
// Scenarios:
//   alone     deck A without preloads: the yardstick
//   together  deck A and the three preloads opened at once
//   jump      as together; after 4 s of play deck A jumps to a cue point at 75 % of its track
//   late      the preloads first, deck A opened 10 s later
//   wav       as together, deck A's track at the rate of WAV audio (1411.2 kbit/s)
//   alone-wav deck A alone at that rate: the yardstick of wav, since 10 s of WAV audio are
//             4.4 times the bytes of the alone yardstick's 10 s
// Prints "<scenario>\t<measurement>\t<round>\t<value>" for every run, measurements:
//   ahead10_s        from deck A's open (or its jump) until it has 10 s of audio ahead
//   lowest_margin_s  the lowest margin from 3 s after the start of play (and of the jump) until
//                    deck A's track is complete
//   last_preload_s   from the preloads' open until the last of them is complete
//   busy_pct         the tracks' bytes over what the link could have carried until the last
//                    download was complete (--band bytes a second)
// and "margin\t<scenario>\t<round>\t<seconds of play>\t<margin>" for the plot. Runs on its main
// thread; the plug-in calls back on its own threads into the host harness's recorder.
//
//   deck_host --plugin LIB --ca FILE --rounds N --first-user ID --band BYTES_PER_SECOND
//             --scenarios NAME[,NAME...] [--label TEXT]
// --label names the runs of another link: "together" is printed as TEXT, the others as
// TEXT-NAME (10mbit, 10mbit-alone).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devservice/dev_service.h"
#include "host_harness/entry_points.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "host_harness/temp_folder.h"

namespace crateway::network_bench {
namespace {

using Clock = std::chrono::steady_clock;
using harness::HostRecorder;
using harness::TrackEvent;

constexpr int32_t kSlot = 0;
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kRunLimit = std::chrono::seconds(120);
constexpr double kLateDeckSeconds = 10;
constexpr double kJumpAfterSeconds = 4;
constexpr double kCuePoint = 0.75;
constexpr double kSettleSeconds = 3;
constexpr double kAheadTarget = 10;
// Margins beyond this are not looked for: they no longer matter to a deck.
constexpr double kMarginCap = 90;
constexpr int64_t kProbeStep = 16 * 1024;

struct Options {
  std::string plugin;
  std::string ca_file;
  int rounds = 3;
  int64_t first_user = 0;
  double band = 0;
  std::vector<std::string> scenarios;
  std::string label;
};

struct Scenario {
  bool preloads = true;
  bool jump = false;
  double deck_delay_s = 0;
  int64_t deck_track = devservice::kFirstBenchDeckTrack;
  double rate = static_cast<double>(devservice::kBenchDeckTrackLength) * 1000.0 /
                static_cast<double>(devservice::kBenchDeckTrackMs);
};

Scenario scenario_named(const std::string& name) {
  Scenario scenario;
  if (name == "alone") {
    scenario.preloads = false;
  } else if (name == "alone-wav") {
    scenario = scenario_named("wav");
    scenario.preloads = false;
  } else if (name == "jump") {
    scenario.jump = true;
  } else if (name == "late") {
    scenario.deck_delay_s = kLateDeckSeconds;
  } else if (name == "wav") {
    scenario.deck_track = devservice::kBenchWavTrack;
    scenario.rate = static_cast<double>(devservice::kBenchDeckTrackLength) * 1000.0 /
                    static_cast<double>(devservice::kBenchWavTrackMs);
  } else if (name != "together") {
    throw std::runtime_error("unknown scenario " + name);
  }
  return scenario;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--plugin") {
      options.plugin = value;
    } else if (name == "--ca") {
      options.ca_file = value;
    } else if (name == "--rounds") {
      options.rounds = std::stoi(value);
    } else if (name == "--first-user") {
      options.first_user = std::stoll(value);
    } else if (name == "--band") {
      options.band = std::stod(value);
    } else if (name == "--scenarios") {
      std::stringstream list(value);
      for (std::string each; std::getline(list, each, ',');) {
        scenario_named(each);  // refuses an unknown name before anything runs
        options.scenarios.push_back(each);
      }
    } else if (name == "--label") {
      options.label = value;
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  if (options.plugin.empty() || options.ca_file.empty() || options.first_user <= 0 ||
      options.band <= 0 || options.scenarios.empty()) {
    throw std::runtime_error(
        "usage: deck_host --plugin LIB --ca FILE --rounds N --first-user ID --band BYTES "
        "--scenarios NAME[,NAME...] [--label TEXT]");
  }
  return options;
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    throw std::runtime_error(what + " failed");
  }
}

double seconds_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// Deck A: where it plays, and what it can read ahead of that.
class Deck {
 public:
  Deck(const harness::EntryPoints& plugin, crateway_reader* reader, double rate)
      : plugin_(plugin), reader_(reader), rate_(rate) {}

  bool readable_at(int64_t position) {
    if (position >= devservice::kBenchDeckTrackLength) {
      return true;
    }
    uint8_t byte = 0;
    uint8_t end_flag = 0;
    return plugin_.readtrack(kSlot, reader_, &byte, static_cast<int32_t>(position), 1, &end_flag) >
           0;
  }

  // Seconds of audio readable from the position on, up to the cap.
  double margin() {
    const auto cap = static_cast<int64_t>(kMarginCap * rate_);
    int64_t ahead = 0;
    while (ahead < cap && readable_at(position_ + ahead)) {
      if (position_ + ahead >= devservice::kBenchDeckTrackLength) {
        return kMarginCap;
      }
      ahead += kProbeStep;
    }
    return std::min(kMarginCap, static_cast<double>(ahead) / rate_);
  }

  // Plays on for seconds when its position is readable; false when it had to wait.
  bool play(double seconds) {
    if (!readable_at(position_)) {
      return false;
    }
    position_ = std::min<int64_t>(position_ + static_cast<int64_t>(seconds * rate_),
                                  devservice::kBenchDeckTrackLength - 1);
    return true;
  }

  void jump_to(int64_t position) { position_ = position; }

  void report() {
    const auto ms = static_cast<int64_t>(static_cast<double>(position_) * 1000.0 / rate_);
    plugin_.reportPosition(kSlot, track_, static_cast<int32_t>(ms));
  }

  void set_track(int64_t track) { track_ = track; }

 private:
  const harness::EntryPoints& plugin_;
  crateway_reader* const reader_;
  const double rate_;
  int64_t position_ = 0;
  int64_t track_ = 0;
};

class DeckRuns {
 public:
  DeckRuns(const harness::EntryPoints& plugin, const Options& options)
      : plugin_(plugin), options_(options) {
    recorder_.attach(plugin_, kSlot);
  }

  void run(const std::string& name, int round, int64_t user) {
    const Scenario scenario = scenario_named(name);
    const harness::TempFolder folder("crateway-deck-bench");
    log_in(folder.path(), user);
    const size_t events_before = recorder_.track_log().size();
    const Clock::time_point start = Clock::now();
    std::vector<std::pair<void*, crateway_reader*>> preloads;
    if (scenario.preloads) {
      for (int64_t n = 1; n < devservice::kBenchDeckTrackCount; ++n) {
        void* tag = next_tag();
        crateway_reader* reader =
            plugin_.opentrack(kSlot, devservice::kFirstBenchDeckTrack + n, tag);
        check(reader != nullptr, "a preload's open");
        preloads.emplace_back(tag, reader);
      }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(scenario.deck_delay_s));
    void* deck_tag = next_tag();
    const Clock::time_point deck_open = Clock::now();
    crateway_reader* deck_reader = plugin_.opentrack(kSlot, scenario.deck_track, deck_tag);
    check(deck_reader != nullptr, "deck A's open");
    Deck deck(plugin_, deck_reader, scenario.rate);
    deck.set_track(scenario.deck_track);

    const auto completed = [&](void* tag) {
      return recorder_.wait_track(
          [tag](const TrackEvent& e) {
            return e.user_data == tag && e.code != CRATEWAY_LOAD_PROGRESS;
          },
          std::chrono::milliseconds(0), events_before);
    };
    std::optional<Clock::time_point> play_start;
    std::optional<Clock::time_point> settled_from;
    std::optional<Clock::time_point> ahead_from = deck_open;
    double ahead10 = -1;  // not yet
    double lowest = kMarginCap;
    bool jumped = !scenario.jump;
    double played = 0;
    Clock::time_point deck_done{};
    Clock::time_point last_preload{};
    bool deck_complete = false;
    size_t preloads_complete = 0;
    Clock::time_point tick = Clock::now();
    while (!deck_complete || preloads_complete < preloads.size()) {
      check(Clock::now() - start < kRunLimit, "the run within its time limit");
      tick += kTick;
      std::this_thread::sleep_until(tick);
      const Clock::time_point now = Clock::now();
      if (!play_start && deck.readable_at(0)) {
        play_start = now;
        settled_from = now + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(kSettleSeconds));
      }
      if (play_start) {
        if (deck.play(std::chrono::duration<double>(kTick).count())) {
          played += std::chrono::duration<double>(kTick).count();
        }
        if (!jumped && played >= kJumpAfterSeconds) {
          deck.jump_to(static_cast<int64_t>(kCuePoint * devservice::kBenchDeckTrackLength));
          jumped = true;
          ahead_from = now;
          ahead10 = -1;
          settled_from = now + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(kSettleSeconds));
        }
        deck.report();
        const double margin = deck.margin();
        if (ahead10 < 0 && margin >= kAheadTarget) {
          ahead10 = seconds_between(*ahead_from, now);
        }
        if (!deck_complete && now >= *settled_from) {
          lowest = std::min(lowest, margin);
        }
        std::printf("margin\t%s\t%d\t%.2f\t%.2f\n", label(name).c_str(), round,
                    seconds_between(*play_start, now), margin);
      }
      if (!deck_complete && completed(deck_tag)) {
        check(completed(deck_tag)->code == CRATEWAY_LOAD_COMPLETE, "deck A's download");
        deck_complete = true;
        deck_done = now;
      }
      size_t complete = 0;
      for (const auto& [tag, reader] : preloads) {
        const auto end = completed(tag);
        if (end) {
          check(end->code == CRATEWAY_LOAD_COMPLETE, "a preload's download");
          ++complete;
        }
      }
      if (complete > preloads_complete && complete == preloads.size()) {
        last_preload = now;
      }
      preloads_complete = complete;
    }
    const Clock::time_point all_done = std::max(deck_done, last_preload);
    const double tracks = static_cast<double>(preloads.size() + 1);
    report(name, "ahead10_s", round, ahead10 < 0 ? kMarginCap : ahead10);
    report(name, "lowest_margin_s", round, lowest);
    if (!preloads.empty()) {
      report(name, "last_preload_s", round, seconds_between(start, last_preload));
    }
    report(name, "busy_pct", round,
           100.0 * tracks * static_cast<double>(devservice::kBenchDeckTrackLength) /
               (options_.band * seconds_between(start, all_done)));
    plugin_.closetrack(kSlot, deck_reader);
    for (const auto& [tag, reader] : preloads) {
      plugin_.closetrack(kSlot, reader);
    }
    plugin_.close(kSlot);
  }

 private:
  std::string label(const std::string& name) const {
    if (options_.label.empty()) {
      return name;
    }
    return name == "together" ? options_.label : options_.label + "-" + name;
  }

  void report(const std::string& name, const char* measurement, int round, double value) const {
    std::printf("%s\t%s\t%d\t%.2f\n", label(name).c_str(), measurement, round, value);
    std::fflush(stdout);
  }

  void log_in(const std::string& folder, int64_t user) {
    harness::SlotStart start;
    start.slot = kSlot;
    start.data_folder = folder;
    start.client_id = devservice::kDemoClientId;
    const harness::LoginOutcome outcome = harness::log_in(
        plugin_, recorder_, start, {options_.ca_file, user}, {}, std::chrono::seconds(60));
    check(outcome == harness::LoginOutcome::authorised,
          "the login (outcome " + std::to_string(static_cast<int>(outcome)) + ")");
  }

  void* next_tag() { return reinterpret_cast<void*>(++tags_); }

  const harness::EntryPoints& plugin_;
  const Options& options_;
  HostRecorder& recorder_ = HostRecorder::instance();
  uintptr_t tags_ = 0;
};

int run(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const harness::EntryPoints plugin = harness::load_plugin(options.plugin);
  DeckRuns runs(plugin, options);
  int64_t user = options.first_user;
  // The scenarios take turns within each round, in an order that turns with the round, so that
  // a machine busy with other work slows them alike.
  for (int round = 1; round <= options.rounds; ++round) {
    for (size_t turn = 0; turn < options.scenarios.size(); ++turn) {
      const std::string& name = options.scenarios[(round + turn) % options.scenarios.size()];
      runs.run(name, round, user++);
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
    std::cerr << "deck_host: " << error.what() << "\n";
    return 1;
  }
}
