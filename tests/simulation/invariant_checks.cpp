// InvariantChecks (see invariant_checks.h).
#include "invariant_checks.h"

#include <utility>

namespace crateway::testing::simulation {
namespace {

// Keeps a tally of checks and a list of violations in the order they were recorded, and converts
// checks to and from their printed names. The enum value indexes both this table and the tally, so
// a reordered or added check must change the enum, this table and kCheckCount together.
constexpr std::array<const char*, kCheckCount> kNames = {
    "read_bytes_of_one_version", "read_no_false_end",         "one_final_answer",
    "load_ends_in_time",         "no_request_of_ended_login", "ended_login_changes_nothing",
    "close_logout_within_2s",    "crash_leaves_whole_store",  "store_holds_whole_versions",
    "network_settles",
};

}  // namespace

const char* check_name(Check check) {
  return kNames[static_cast<size_t>(check)];
}

std::optional<Check> check_named(const std::string& name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (name == kNames[i]) {
      return static_cast<Check>(i);
    }
  }
  // An unknown name gives an empty result; matching is exact, including case.
  return std::nullopt;
}

void InvariantChecks::failed(Check check, int step, std::string detail) {
  // A failure also counts as a check made, so 5 passes and 2 failures total 7.
  ++made_[static_cast<size_t>(check)];
  violations_.push_back(Violation{check, step, std::move(detail)});
}

bool InvariantChecks::expect(bool holds, Check check, int step, const std::string& detail) {
  if (holds) {
    passed(check);
  } else {
    failed(check, step, detail);
  }
  return holds;
}

int64_t InvariantChecks::made() const {
  int64_t total = 0;
  for (const int64_t count : made_) {
    total += count;
  }
  return total;
}

std::optional<Violation> InvariantChecks::first_failing() const {
  if (violations_.empty()) {
    return std::nullopt;
  }
  return violations_.front();
}

}  // namespace crateway::testing::simulation
