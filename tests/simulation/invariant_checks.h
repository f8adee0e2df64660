// The explorer's invariants, each one a named check, with the tally of checks made and the
// violations found. Used on the explorer's thread only.
#ifndef CRATEWAY_TESTS_SIMULATION_INVARIANT_CHECKS_H
#define CRATEWAY_TESTS_SIMULATION_INVARIANT_CHECKS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crateway::testing::simulation {

enum class Check {
  read_bytes_of_one_version,    // every byte a read returns is one served version's at that offset
  read_no_false_end,            // a read never reports the end of an incomplete track
  one_final_answer,             // a call that promises a callback gets exactly one final answer
  load_ends_in_time,            // every load ends within bounded simulated time
  no_request_of_ended_login,    // no request carries an ended login's bearer or is made for it
  ended_login_changes_nothing,  // no answer of an ended login reaches the host as a success
  close_logout_within_2s,       // crateway_close and crateway_logout return within 2 s (6 s
                                // under ThreadSanitizer)
  crash_leaves_whole_store,     // after a crash and a new init the DB agrees with the files
  store_holds_whole_versions,   // a stored track is exactly one served version, whole
  network_settles,              // the library's requests are all answered between steps
};

inline constexpr size_t kCheckCount = 10;

const char* check_name(Check check);
std::optional<Check> check_named(const std::string& name);

struct Violation {
  Check check;
  int step = 0;
  std::string detail;
};

class InvariantChecks {
 public:
  void passed(Check check) { ++made_[static_cast<size_t>(check)]; }
  // Records a violation (the first of each check is kept with its detail).
  void failed(Check check, int step, std::string detail);
  // Either, by the condition.
  bool expect(bool holds, Check check, int step, const std::string& detail);

  const std::vector<Violation>& violations() const { return violations_; }
  int64_t made() const;
  int64_t made(Check check) const { return made_[static_cast<size_t>(check)]; }
  // The first violation, if any.
  std::optional<Violation> first_failing() const;

 private:
  std::array<int64_t, kCheckCount> made_{};
  std::vector<Violation> violations_;
};

}  // namespace crateway::testing::simulation

#endif  // CRATEWAY_TESTS_SIMULATION_INVARIANT_CHECKS_H
