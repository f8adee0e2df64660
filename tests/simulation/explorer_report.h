// What the explorer prints: the figures of a run, and for a failure its seed, the check, and
// the trace of the shortest plan found that still fails it. Shared by the ctest seeds and the
// explore command; runs on the caller's thread (shrinking runs the plan again and again).
#ifndef CRATEWAY_TESTS_SIMULATION_EXPLORER_REPORT_H
#define CRATEWAY_TESTS_SIMULATION_EXPLORER_REPORT_H

#include <chrono>
#include <cstdint>
#include <string>

#include "explorer.h"

namespace crateway::testing::simulation {

// One line per check that found violations: its name, the count, and the first one's step and
// detail.
std::string violation_summary(const Outcome& outcome);

// The seed, the violation, how to replay it, and the shrunk plan's trace.
std::string failure_report(uint64_t seed, const Violation& violation,
                           std::chrono::seconds shrink_budget);

}  // namespace crateway::testing::simulation

#endif  // CRATEWAY_TESTS_SIMULATION_EXPLORER_REPORT_H
