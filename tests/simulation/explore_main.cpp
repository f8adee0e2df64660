// crateway_explore: the seeded explorer from the command line (./run explore).
//   crateway_explore SEED [CHECK]  runs one seed, prints its figures and violations; on a
//                                  violation (of CHECK, when named) also the shortest plan
//                                  that still fails it, with its trace
//   crateway_explore --minutes N   runs seeds one after another for N minutes and prints the
//                                  seeds tried, steps, faults injected and checks made
//   crateway_explore --seeds FIRST COUNT   the same over COUNT seeds from FIRST
// CRATEWAY_EXPLORE_TRACE=1 prints a seed's whole trace, and every violation of every seed.
// Exits 1 when any check failed, 0 otherwise.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "explorer.h"
#include "explorer_report.h"

namespace {

using namespace crateway::testing::simulation;

constexpr std::chrono::seconds kShrinkBudget{60};

int explore_one(uint64_t seed, const std::string& check) {
  const Outcome outcome = run_plan(seed, plan_for(seed, kStepsPerSeed));
  std::cout << "seed " << seed << ": " << outcome.steps << " steps, " << outcome.requests
            << " requests, " << outcome.faults << " faults injected, " << outcome.checks.made()
            << " checks made, longest close or logout " << outcome.longest_return_ms << " ms\n"
            << violation_summary(outcome);
  if (std::getenv("CRATEWAY_EXPLORE_TRACE") != nullptr) {
    for (const std::string& line : outcome.trace) {
      std::cout << "  " << line << "\n";
    }
  }
  // The named check's violation, or else the first one.
  std::optional<Violation> failing;
  if (!check.empty()) {
    for (const Violation& violation : outcome.checks.violations()) {
      if (!failing && check_name(violation.check) == check) {
        failing = violation;
      }
    }
  } else {
    failing = outcome.checks.first_failing();
  }
  if (!failing) {
    std::cout << "no violation\n";
    return 0;
  }
  std::cout << failure_report(seed, *failing, kShrinkBudget);
  return 1;
}

// Runs seeds from first on while go_on(seeds tried) holds.
template <typename GoOn>
int explore_seeds(uint64_t first, GoOn go_on) {
  int64_t seeds = 0, steps = 0, faults = 0, checks = 0, requests = 0;
  std::map<Check, std::pair<int64_t, uint64_t>> failed;  // count, first seed
  for (uint64_t seed = first; go_on(seeds); ++seed) {
    const Outcome outcome = run_plan(seed, plan_for(seed, kStepsPerSeed));
    ++seeds;
    steps += outcome.steps;
    faults += outcome.faults;
    checks += outcome.checks.made();
    requests += outcome.requests;
    std::map<Check, bool> in_seed;
    const bool every = std::getenv("CRATEWAY_EXPLORE_TRACE") != nullptr;
    for (const Violation& violation : outcome.checks.violations()) {
      const bool first_in_seed = !in_seed[violation.check];
      in_seed[violation.check] = true;
      if (first_in_seed) {
        auto& entry = failed[violation.check];
        if (entry.first++ == 0) {
          entry.second = seed;
        }
      }
      if (every || first_in_seed) {
        std::cout << "seed " << seed << " fails " << check_name(violation.check) << " at step "
                  << violation.step << ": " << violation.detail << std::endl;
      }
    }
  }
  std::cout << seeds << " seeds tried, " << steps << " steps, " << requests << " requests, "
            << faults << " faults injected, " << checks << " invariant checks made\n";
  for (const auto& [check, entry] : failed) {
    std::cout << "  " << check_name(check) << ": failed in " << entry.first << " seed(s), first "
              << entry.second << "\n";
  }
  return failed.empty() ? 0 : 1;
}

int explore_for(int minutes) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
  const uint64_t first = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch() /
                                               std::chrono::seconds(1));
  std::cout << "exploring for " << minutes << " min from seed " << first << std::endl;
  return explore_seeds(first, [end](int64_t) { return std::chrono::steady_clock::now() < end; });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--minutes" && argc > 2) {
    return explore_for(std::atoi(argv[2]));
  }
  if (first == "--seeds" && argc > 3) {
    const int64_t count = std::atoll(argv[3]);
    return explore_seeds(std::strtoull(argv[2], nullptr, 10),
                         [count](int64_t tried) { return tried < count; });
  }
  if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos) {
    return explore_one(std::strtoull(first.c_str(), nullptr, 10), argc > 2 ? argv[2] : "");
  }
  std::cerr << "usage: crateway_explore SEED [CHECK] | --minutes N | --seeds FIRST COUNT\n";
  return 2;
}
