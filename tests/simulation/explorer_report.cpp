// The explorer's reports (see explorer_report.h).
#include "explorer_report.h"

#include <map>
#include <sstream>

namespace crateway::testing::simulation {

// Turns recorded violations into text. One function groups an outcome's violations by check, in
// enum order, and gives an empty string when there are none. The other rebuilds the seed's plan,
// shrinks it, replays the result and closes with the same grouping of that replay.
std::string violation_summary(const Outcome& outcome) {
  std::map<Check, std::pair<int, const Violation*>> found;
  for (const Violation& violation : outcome.checks.violations()) {
    auto& entry = found[violation.check];
    // A new entry starts at count 0, so violations at steps 4 and 9 give count 2 and keep step 4.
    if (entry.first++ == 0) {
      entry.second = &violation;
    }
  }
  std::ostringstream out;
  for (const auto& [check, entry] : found) {
    out << "  " << check_name(check) << ": " << entry.first << " violation(s); first at step "
        << entry.second->step << ": " << entry.second->detail << "\n";
  }
  return out.str();
}

std::string failure_report(uint64_t seed, const Violation& violation,
                           std::chrono::seconds shrink_budget) {
  std::ostringstream out;
  out << "seed " << seed << " fails " << check_name(violation.check) << " at step "
      << violation.step << ": " << violation.detail << "\n"
      << "replay: ./run explore " << seed << "\n";
  // The violation must come from this same seed and step count, or shrinking starts from a
  // different plan.
  const std::vector<Step> plan = plan_for(seed, kStepsPerSeed);
  const std::vector<Step> shortest = shrink(seed, plan, violation.check, shrink_budget);
  // Shrinking returns only steps, so the trace needs another run.
  const Outcome replay = run_plan(seed, shortest);
  bool fails = false;
  for (const Violation& again : replay.checks.violations()) {
    fails = fails || again.check == violation.check;
  }
  out << "shortest plan found: " << shortest.size() << " of " << plan.size() << " steps"
      << (fails ? "" : " (its replay no longer fails: thread timing)") << "\n";
  for (const std::string& line : replay.trace) {
    out << "  " << line << "\n";
  }
  out << violation_summary(replay);
  return out.str();
}

}  // namespace crateway::testing::simulation
