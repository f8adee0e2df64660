// reliability_host: a small DJ host that the crash-restart tests run as a separate process, so
// that it can be killed with SIGKILL in the middle of its work and started again on the same
// data folder. It drives slot 0 through the C entry points against the reference service the
// test runs, prints one line for each milestone on standard output and, where it has nothing
// left to do, waits for standard input to close before it shuts the slot down cleanly.
//
//   reliability_host <mode> <api url> <ca file> <data folder> <user id> <track id> [<bytes>]
//
// Modes: "download" opens the track; "seek" opens it and reads at <bytes> until bytes arrive
// there (a jump ahead, served by a priority range); "locker" adds it to the offline locker;
// "play" plays the track and the next one for a while and closes them, which writes their play
// events;
// "resume" only resumes the stored login; "disk-full" limits the size of any file it writes to
// <bytes> (with SIGXFSZ ignored) after the login and then opens the track; "churn" keeps the
// database writing (see churn) until it is killed.
//
// Threads: main thread only, plus the library's; the recorder's callbacks run on library
// threads under the recorder's lock.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "client/environments.h"
#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "host_harness/linked_plugin.h"

namespace {

namespace harness = crateway::harness;
using harness::HostRecorder;
using harness::TrackEvent;

constexpr int32_t kSlot = 0;

void say(const std::string& line) {
  std::cout << line << std::endl;
}

// Logs in with a stored login when there is one, else through the authorisation page.
bool log_in(const std::string& data_folder, const std::string& ca_file, int64_t user) {
  const harness::SlotStart start{kSlot, data_folder, crateway::devservice::kDemoClientId};
  const harness::LoginOutcome outcome =
      harness::log_in(harness::linked_plugin(), HostRecorder::instance(), start, {ca_file, user});
  if (outcome == harness::LoginOutcome::resumed) {
    say("resumed");
  } else if (outcome == harness::LoginOutcome::authorised) {
    say("logged-in");
  }
  return harness::logged_in(outcome);
}

bool wait_progress(int64_t track) {
  return HostRecorder::instance()
      .wait_track([=](const TrackEvent& e) {
        return e.track_id == track && e.code == CRATEWAY_LOAD_PROGRESS;
      })
      .has_value();
}

std::optional<int32_t> wait_outcome(int64_t track) {
  const auto event = HostRecorder::instance().wait_track(
      [=](const TrackEvent& e) { return e.track_id == track && e.code != CRATEWAY_LOAD_PROGRESS; });
  return event ? std::optional<int32_t>(event->code) : std::nullopt;
}

void close_now(crateway_reader* reader) {
  crateway_closetrack(kSlot, reader);
  crateway_closetrack(kSlot, reader);
}

// A deck plays the track for play_ms of real time: the analysis thread of the library runs on
// the process clock here.
bool play(int64_t track, int32_t play_ms) {
  crateway_reader* reader = crateway_opentrack(kSlot, track, nullptr);
  if (reader == nullptr || wait_outcome(track) != CRATEWAY_LOAD_COMPLETE) {
    return false;
  }
  for (int32_t position = 0; position <= play_ms; position += 100) {
    crateway_reportPosition(kSlot, track, position);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close_now(reader);
  return true;
}

// Keeps the database busy for the kill: every load saves a track row and then its size, and
// every locker change moves a row between the locker and cache tables. Tracks track..track+count-1
// go in and out of the locker while tracks track+count.. are played from the cache, one at a
// time, each loaded to the end. Prints "writing" once the first load has been saved.
bool churn(int64_t track, int64_t count) {
  constexpr int kIterations = 5000;
  std::vector<bool> in_locker(static_cast<size_t>(count), false);
  for (int i = 0; i < kIterations; ++i) {
    const size_t slot = static_cast<size_t>(i % count);
    const int64_t locker_track = track + static_cast<int64_t>(slot);
    const int32_t action = in_locker[slot] ? CRATEWAY_OFFLINE_REMOVE : CRATEWAY_OFFLINE_ADD;
    if (crateway_offline(kSlot, locker_track, action, nullptr) != CRATEWAY_OK) {
      return false;
    }
    in_locker[slot] = !in_locker[slot];
    const int64_t cached_track = locker_track + count;
    crateway_reader* reader = crateway_opentrack(kSlot, cached_track, nullptr);
    if (reader == nullptr || wait_outcome(cached_track) != CRATEWAY_LOAD_COMPLETE) {
      return false;
    }
    close_now(reader);
    if (i == 0) {
      say("writing");
    }
  }
  return true;
}

// Reads at position until bytes arrive there, as a deck that jumped ahead asks again and again.
bool read_when_there(crateway_reader* reader, int32_t position) {
  uint8_t buffer[4096];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    uint8_t end_flag = 0;
    const int32_t got =
        crateway_readtrack(kSlot, reader, buffer, position, sizeof buffer, &end_flag);
    if (got > 0) {
      return true;
    }
    if (got != -2) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool limit_file_size(long bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

int run(const std::string& mode, const std::string& data_folder, const std::string& ca_file,
        int64_t user, int64_t track, long bytes) {
  if (!log_in(data_folder, ca_file, user)) {
    say("login-failed");
    return 2;
  }
  if (mode == "download") {
    if (crateway_opentrack(kSlot, track, nullptr) == nullptr || !wait_progress(track)) {
      return 3;
    }
    say("progress");
  } else if (mode == "seek") {
    crateway_reader* reader = crateway_opentrack(kSlot, track, nullptr);
    if (reader == nullptr || !wait_progress(track) ||
        !read_when_there(reader, static_cast<int32_t>(bytes))) {
      return 3;
    }
    say("seek-arrived");
  } else if (mode == "locker") {
    if (crateway_offline(kSlot, track, CRATEWAY_OFFLINE_ADD, nullptr) != CRATEWAY_OK ||
        !wait_progress(track)) {
      return 3;
    }
    say("progress");
  } else if (mode == "play") {
    if (!play(track, 1500) || !play(track + 1, 1500)) {
      return 3;
    }
    say("played");
  } else if (mode == "churn") {
    if (!churn(track, bytes)) {
      return 3;
    }
  } else if (mode == "disk-full") {
    if (!limit_file_size(bytes)) {
      return 3;
    }
    crateway_reader* reader = crateway_opentrack(kSlot, track, nullptr);
    const auto outcome = wait_outcome(track);
    say("outcome " + (outcome ? std::to_string(*outcome) : std::string("none")));
    close_now(reader);
  } else if (mode != "resume") {
    return 4;
  }
  // Holds on until the test closes standard input (or kills this process).
  for (std::string line; std::getline(std::cin, line);) {
  }
  crateway_close(kSlot);
  say("closed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << "usage: reliability_host <mode> <api url> <ca file> <data folder> <user id> "
                 "<track id> [<bytes>]\n";
    return 64;
  }
  const std::string ca_file = argv[3];
  for (int32_t environment = 0; environment < 4; ++environment) {
    crateway::test_seam::point_environment(environment, argv[2], ca_file);
  }
  return run(argv[1], argv[4], ca_file, std::stoll(argv[5]), std::stoll(argv[6]),
             argc > 7 ? std::stol(argv[7]) : 0);
}
