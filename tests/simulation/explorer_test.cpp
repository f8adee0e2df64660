// The explorer's fixed seeds, run by ctest: each seed's plan against the library, every check
// after every step. A violation of a check that is not known open fails the test with the seed
// and the shortest failing plan; violations of known-open checks are printed (and fail too with
// CRATEWAY_EXPLORE_STRICT=1).
#include <cstdlib>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "explorer.h"
#include "explorer_report.h"

namespace crateway::testing::simulation {
namespace {

constexpr uint64_t kFirstSeed = 1;
constexpr uint64_t kSeeds = 12;

bool strict() {
  const char* value = std::getenv("CRATEWAY_EXPLORE_STRICT");
  return value != nullptr && std::string(value) == "1";
}

TEST(Explorer, FixedSeedsKeepEveryInvariant) {
  int64_t checks = 0;
  for (uint64_t seed = kFirstSeed; seed < kFirstSeed + kSeeds; ++seed) {
    const Outcome outcome = run_plan(seed, plan_for(seed, kStepsPerSeed));
    checks += outcome.checks.made();
    const std::string summary = violation_summary(outcome);
    if (!summary.empty()) {
      std::cout << "seed " << seed << ":\n" << summary;
    }
    if (const auto failing = outcome.checks.first_failing(strict())) {
      ADD_FAILURE() << failure_report(seed, *failing, std::chrono::seconds(30));
    }
  }
  std::cout << kSeeds << " seeds, " << checks << " invariant checks made\n";
}

}  // namespace
}  // namespace crateway::testing::simulation
