// A host's login: see host_login.h.
#include "host_harness/host_login.h"

#include "browser_standin/browser_standin.h"

namespace crateway::harness {

std::vector<uint8_t> fixed_key_block() {
  std::vector<uint8_t> block(400);
  for (size_t i = 0; i < block.size(); ++i) {
    // Depends on the index alone: byte 0 is 11, byte 1 is 48, byte 7 is 270 & 0xFF = 14.
    block[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
  }
  return block;
}

int32_t init_slot(const EntryPoints& plugin, const SlotStart& start) {
  return plugin.init(start.slot, start.client_id.c_str(), "reserved", start.key_block.data(),
                     static_cast<int32_t>(start.key_block.size()), start.redirect_uri.c_str(),
                     start.data_folder.c_str());
}

std::optional<StatusEvent> wait_login_outcome(const HostRecorder& recorder, int32_t slot,
                                              size_t from, std::chrono::milliseconds limit) {
  return recorder.wait_status(
      [slot](const StatusEvent& e) {
        return e.slot == slot &&
               (e.code == CRATEWAY_STATUS_LOGIN_SUCCESS || e.code == CRATEWAY_STATUS_AUTHORIZE ||
                e.code == CRATEWAY_STATUS_LOGIN_FAILED);
      },
      limit, from);
}

LoginOutcome log_in(const EntryPoints& plugin, HostRecorder& recorder, const SlotStart& start,
                    const Approval& approval,
                    const std::function<void(const StatusEvent&)>& narrate,
                    std::chrono::milliseconds limit) {
  recorder.attach(plugin, start.slot);
  // Taken before init, since an outcome may be reported while that call is still running; events
  // of earlier logins lie before this position.
  size_t seen = recorder.status_log().size();
  if (init_slot(plugin, start) != CRATEWAY_OK) {
    return LoginOutcome::refused;
  }
  bool code_sent = false;
  // Runs at most twice: once a code has been sent, each outcome returns. Each pass waits up to the
  // full limit.
  for (;;) {
    const auto outcome = wait_login_outcome(recorder, start.slot, seen, limit);
    if (!outcome) {
      return LoginOutcome::no_answer;
    }
    if (narrate) {
      narrate(*outcome);
    }
    // An authorisation URL after a code was sent means the code was refused; so does a failure.
    if (outcome->code == CRATEWAY_STATUS_LOGIN_FAILED ||
        (outcome->code == CRATEWAY_STATUS_AUTHORIZE && code_sent)) {
      return LoginOutcome::refused;
    }
    if (outcome->code == CRATEWAY_STATUS_LOGIN_SUCCESS) {
      return code_sent ? LoginOutcome::authorised : LoginOutcome::resumed;
    }
    const std::string page =
        approval.user ? outcome->text + "&user=" + std::to_string(*approval.user) : outcome->text;
    const auto code = standin::authorise_in_browser(page, approval.ca_file);
    if (!code) {
      return LoginOutcome::no_code;
    }
    // Moves past the page just approved, which would otherwise be found again and read as a
    // refused code. It must come before login, whose outcome may arrive during the call.
    seen = recorder.status_log().size();
    code_sent = true;
    if (plugin.login(start.slot, code->c_str()) != CRATEWAY_OK) {
      return LoginOutcome::refused;
    }
  }
}

}  // namespace crateway::harness
