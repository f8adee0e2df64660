// The explorer's fixed seeds, run by ctest: each seed's plan against the library, every check
// after every step. A violation fails the test with the seed and the shortest failing plan.
#include <algorithm>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "explorer.h"
#include "explorer_report.h"

namespace crateway::testing::simulation {
namespace {

constexpr uint64_t kFirstSeed = 1;
constexpr uint64_t kSeeds = 12;

TEST(Explorer, FixedSeedsKeepEveryInvariant) {
  int64_t checks = 0;
  int64_t longest_return_ms = 0;
  for (uint64_t seed = kFirstSeed; seed < kFirstSeed + kSeeds; ++seed) {
    const Outcome outcome = run_plan(seed, plan_for(seed, kStepsPerSeed));
    checks += outcome.checks.made();
    longest_return_ms = std::max(longest_return_ms, outcome.longest_return_ms);
    const std::string summary = violation_summary(outcome);
    if (!summary.empty()) {
      std::cout << "seed " << seed << ":\n" << summary;
    }
    if (const auto failing = outcome.checks.first_failing()) {
      ADD_FAILURE() << failure_report(seed, *failing, std::chrono::seconds(30));
    }
  }
  std::cout << kSeeds << " seeds, " << checks << " invariant checks made, longest close or logout "
            << longest_return_ms << " ms\n";
}

}  // namespace
}  // namespace crateway::testing::simulation
