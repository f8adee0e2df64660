// A slot started and logged in as a host does it: crateway_init with the host's registration,
// then whatever the plug-in asks for. A stored login resumes by itself; an authorisation URL is
// approved in the browser stand-in (the reference service approves at once) and the code from
// its redirection goes to crateway_login. Shared by the tests, the benchmarks, the reliability
// host and the demo host, through the entry-point table of a linked or a loaded plug-in.
//
// Called on the host's own thread; the outcomes arrive through the recorder, so the recorder's
// callbacks are attached to the slot first.
#ifndef CRATEWAY_TOOLS_HOST_HARNESS_HOST_LOGIN_H
#define CRATEWAY_TOOLS_HOST_HARNESS_HOST_LOGIN_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_harness/entry_points.h"
#include "host_harness/host_recorder.h"

namespace crateway::harness {

// A key block long enough for the credential files (at least 321 bytes), the same on every
// start so that a stored login can be read back.
std::vector<uint8_t> fixed_key_block();

// The redirect URI of the tests' and benchmarks' registration; an authorisation code issued for
// a slot started with it must name it too.
inline constexpr const char* kTestRedirectUri = "crateway-test://callback";

// What a host hands crateway_init for one slot.
struct SlotStart {
  int32_t slot = 0;
  std::string data_folder;
  std::string client_id;
  std::string redirect_uri = kTestRedirectUri;
  std::vector<uint8_t> key_block = fixed_key_block();
};

// crateway_init with start's texts; its result.
int32_t init_slot(const EntryPoints& plugin, const SlotStart& start);

// The first login outcome that slot reports at status position `from` or later: login success,
// an authorisation URL or a failed login (stop-playback and logout notices are passed over).
std::optional<StatusEvent> wait_login_outcome(
    const HostRecorder& recorder, int32_t slot, size_t from,
    std::chrono::milliseconds limit = HostRecorder::kPatience);

// How the browser stand-in approves an authorisation page.
struct Approval {
  std::string ca_file;          // the service's CA, which the browser trusts
  std::optional<int64_t> user;  // who approves (the service's own default user without)
};

enum class LoginOutcome {
  resumed,     // the stored login was taken up again
  authorised,  // the authorisation page was approved and its code exchanged
  refused,     // crateway_init refused its arguments, or the plug-in reported a failed login
  no_code,     // the authorisation page redirected without a code
  no_answer,   // the plug-in reported nothing within the limit
};

inline bool logged_in(LoginOutcome outcome) {
  return outcome == LoginOutcome::resumed || outcome == LoginOutcome::authorised;
}

// Attaches the recorder to start.slot, starts it and follows its login to the end. `narrate`
// sees every outcome as it is taken (the demo host prints them).
LoginOutcome log_in(const EntryPoints& plugin, HostRecorder& recorder, const SlotStart& start,
                    const Approval& approval,
                    const std::function<void(const StatusEvent&)>& narrate = {},
                    std::chrono::milliseconds limit = HostRecorder::kPatience);

}  // namespace crateway::harness

#endif  // CRATEWAY_TOOLS_HOST_HARNESS_HOST_LOGIN_H
