// ScriptedClient: the state of one client built directly, without entry points, worker thread
// or (unless the test attaches one) library, over a ScriptedNetwork, for fast tests of the
// login flow and the catalogue. It
// records what the client tells the host: the status reports of its status dispatcher and the
// results given to result_function(), with their texts copied (the library's are valid only
// during the call) and the parsed results printed as compact JSON.
//
// The test calls the functions under test on its own thread; answers, and with them most
// reports, arrive on the network's delivery thread with the client lock held. The records take
// their own locks. Destruction shuts the client down as crateway_close does (shutting_down, the
// library destroyed, then every request cancelled) and waits for the network to deliver before
// the state goes.
#ifndef CRATEWAY_TESTS_SUPPORT_SCRIPTED_CLIENT_H
#define CRATEWAY_TESTS_SUPPORT_SCRIPTED_CLIENT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/client.h"
#include "host_harness/event_log.h"
#include "host_harness/temp_folder.h"
#include "library/library_options.h"
#include "support/scripted_network.h"
#include "vocabulary/host_targets.h"

namespace crateway::testing {

struct StatusReport {
  int32_t code = 0;
  std::string text;

  friend bool operator==(const StatusReport& a, const StatusReport& b) {
    return a.code == b.code && a.text == b.text;
  }
  friend void PrintTo(const StatusReport& report, std::ostream* out) {
    *out << "{" << report.code << ", \"" << report.text << "\"}";
  }
};

struct QueryResult {
  void* user_value = nullptr;
  void* request = nullptr;
  int32_t code = 0;
  std::optional<std::string> text;     // nothing for a null text
  std::optional<std::string> results;  // compact JSON; nothing for null results
  std::optional<std::string> next;
  std::optional<std::string> previous;
  int32_t count = 0;
  int32_t per_page = 0;
  int32_t page = 0;
  int32_t pages = 0;
};

class ScriptedClient {
 public:
  static constexpr const char* kBaseUrl = "https://api.scripted.test/v4";
  static constexpr const char* kClientId = "scripted-client-id-0123456789abcdef";
  static constexpr const char* kRedirectUri = "https://host.scripted.test/done";
  static constexpr const char* kDeviceId = "c2NyaXB0ZWQtZGV2aWNlLTAx";

  ScriptedClient();
  ~ScriptedClient();
  ScriptedClient(const ScriptedClient&) = delete;
  ScriptedClient& operator=(const ScriptedClient&) = delete;

  ClientState& state() { return *state_; }
  Client& client() { return client_; }
  ScriptedNetwork& network() { return *network_; }
  const harness::TempFolder& data_folder() const { return data_; }

  // The state a completed login leaves: the user's profile and folders set up from an account
  // of user_id (stored as after a login from the service), the refresh token in memory, the
  // access token as the Authorization value, login_state 2.
  void log_in(int64_t user_id, const std::string& refresh_token = "refresh-1");
  // Gives the client a library over the scripted network, started by the logins that follow
  // and stopped by logouts, as the entry points' client has.
  void attach_library(const LibraryOptions& options);

  // Stores token as the user's refresh token file, as a completed login leaves it.
  void store_refresh_token(const std::string& token);
  int32_t login_state();

  // Lets the network deliver all it can; false on time-out.
  bool settle() { return network_->settle(); }

  // The result function that records here what reaches it.
  static ResultFunction result_function();
  std::vector<StatusReport> statuses() const { return statuses_.events(); }
  std::vector<QueryResult> results() const { return results_.events(); }

 private:
  // The client that the dispatchers receive, through which they find their records.
  struct RecordingClient : Client {
    ScriptedClient* owner = nullptr;
  };

  static void record_status(Client* client, int32_t code, const char* text);
  static void record_result(Client* client, void* user_value, void* request, int32_t code,
                            const char* text, const JsonValue* results, const char* next,
                            const char* previous, int32_t count, int32_t per_page, int32_t page,
                            int32_t pages);

  harness::TempFolder data_{"crateway-scripted"};
  harness::EventLog<StatusReport> statuses_;
  harness::EventLog<QueryResult> results_;
  RecordingClient client_;
  std::unique_ptr<ClientState> state_;
  ScriptedNetwork* network_ = nullptr;  // owned by the state, as its request layer
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_SCRIPTED_CLIENT_H
