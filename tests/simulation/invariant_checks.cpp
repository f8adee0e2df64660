// InvariantChecks (see invariant_checks.h).
#include "invariant_checks.h"

#include <algorithm>
#include <utility>

namespace crateway::testing::simulation {
namespace {

constexpr std::array<const char*, kCheckCount> kNames = {
    "read_bytes_of_one_version", "read_no_false_end",         "one_final_answer",
    "load_ends_in_time",         "no_request_of_ended_login", "ended_login_changes_nothing",
    "close_logout_within_2s",    "crash_leaves_whole_store",  "store_holds_whole_versions",
    "network_settles",
};

// Faults known on main and being mended: downloads (splices, false ends, loads without end)
// and sessions (an ended login's bearer and answers acting on the next one).
constexpr std::array kKnownOpen = {
    Check::read_bytes_of_one_version, Check::read_no_false_end,
    Check::load_ends_in_time,         Check::store_holds_whole_versions,
    Check::no_request_of_ended_login, Check::ended_login_changes_nothing,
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
  return std::nullopt;
}

bool known_open(Check check) {
  return std::find(kKnownOpen.begin(), kKnownOpen.end(), check) != kKnownOpen.end();
}

std::vector<Check> known_open_checks() {
  return std::vector<Check>(kKnownOpen.begin(), kKnownOpen.end());
}

void InvariantChecks::failed(Check check, int step, std::string detail) {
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

std::optional<Violation> InvariantChecks::first_failing(bool strict) const {
  for (const Violation& violation : violations_) {
    if (strict || !known_open(violation.check)) {
      return violation;
    }
  }
  return std::nullopt;
}

}  // namespace crateway::testing::simulation
