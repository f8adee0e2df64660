// The seeded explorer: one seed chooses a plan of host calls over the four slots, and the
// simulated service (sim_service.h) chooses from the same seed what the network does with each
// request the library makes. The real entry points run over a scripted request layer per
// client and the driven clock; after every step the explorer lets the library settle, answers
// what it asked, moves time on, and runs its named invariant checks (invariant_checks.h). A
// failing plan is cut down to the shortest plan that still fails the same check.
//
// Runs on the calling thread, which is the host's only thread; one run at a time per process
// (the request-layer seam and the clock are process-wide).
#ifndef CRATEWAY_TESTS_SIMULATION_EXPLORER_H
#define CRATEWAY_TESTS_SIMULATION_EXPLORER_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "invariant_checks.h"

namespace crateway::testing::simulation {

enum class Action {
  init,
  login_code,
  login_resume,
  logout,
  close,
  query,
  playlists,
  playlist_tracks,
  open,
  read,
  jump,
  addref,
  closetrack,
  report_position,
  offline_add,
  offline_remove,
  next_dj,  // a logout at once followed by another user's login by code, as at a booth change
  idle,
};

struct Step {
  Action action = Action::idle;
  int32_t slot = 0;
  uint32_t a = 0;   // the track, user, reader or playlist, by the action
  uint32_t b = 0;   // a second choice: a jump's target, a position
  uint32_t ms = 0;  // simulated time after the step
};

std::string describe(const Step& step);

// The plan of a seed: its host calls, the same on every machine.
std::vector<Step> plan_for(uint64_t seed, int steps);

struct Outcome {
  int steps = 0;
  int64_t requests = 0;
  int64_t faults = 0;
  int64_t longest_return_ms = 0;  // of crateway_close and crateway_logout, real time
  InvariantChecks checks;
  std::vector<std::string> trace;  // the steps taken and what the network did
};

// Runs plan against the library with the network chosen by seed.
Outcome run_plan(uint64_t seed, const std::vector<Step>& plan);

// The shortest plan found, within budget, that still fails `check` for this seed.
std::vector<Step> shrink(uint64_t seed, const std::vector<Step>& plan, Check check,
                         std::chrono::seconds budget);

inline constexpr int kStepsPerSeed = 120;

}  // namespace crateway::testing::simulation

#endif  // CRATEWAY_TESTS_SIMULATION_EXPLORER_H
