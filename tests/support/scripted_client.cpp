// ScriptedClient (see scripted_client.h).
#include "support/scripted_client.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include <gtest/gtest.h>

#include "auth/account_profile.h"
#include "auth/credential_files.h"
#include "json/json.h"
#include "library/library.h"

namespace crateway::testing {
namespace {

// Long enough for the credential files' installation key, which reads from byte 289 on.
std::vector<uint8_t> key_block() {
  std::vector<uint8_t> block(352);
  for (size_t i = 0; i < block.size(); ++i) {
    // The cast keeps the low byte: block[36] is 255, and block[37] is 262 - 256 = 6.
    block[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return block;
}

// Keeps null apart from an empty text: null gives no value, an empty text gives an empty string.
std::optional<std::string> copy_of(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

ScriptedClient::ScriptedClient() : state_(std::make_unique<ClientState>()) {
  // The static record functions get only a Client pointer and reach this object's records through
  // owner.
  client_.owner = this;
  client_.state = state_.get();
  state_->client = &client_;
  state_->identity.client_id = kClientId;
  state_->identity.key_block = key_block();
  state_->identity.redirect_uri = kRedirectUri;
  state_->identity.data_folder = data_.path();
  state_->identity.device_id = kDeviceId;
  state_->identity.api_base_url = kBaseUrl;
  state_->host.status = &ScriptedClient::record_status;
  state_->host.result = &ScriptedClient::record_result;
  auto network = std::make_unique<ScriptedNetwork>();
  // Taken before the move below empties network; it stays good as long as the state keeps this
  // request layer.
  network_ = network.get();
  state_->request_layer = std::move(network);
}

ScriptedClient::~ScriptedClient() {
  {
    // Set under the client lock and before the library goes, so a thread that takes the lock later
    // sees it.
    const ClientLock lock(state_->lock.mutex);
    state_->lock.shutting_down = true;
  }
  {
    // Its threads take the client lock, so it goes with the lock released.
    const std::unique_lock<std::shared_mutex> gate(state_->library_gate);
    state_->library.reset();
  }
  // Cancelling makes the requests the test never answered ready too, so settle() can end them. The
  // client lock is free here because the callbacks need it on the delivery thread.
  network_->cancel_all();
  EXPECT_TRUE(network_->settle()) << "requests still being answered at the end";
  // Released at the end of this body, before the members go, so the mutex inside state_ still
  // exists then.
  const ClientLock lock(state_->lock.mutex);
  // The worker frees a closed client only once this drops to zero.
  EXPECT_EQ(state_->requests.in_flight, 0) << "requests counted in flight but never answered";
}

void ScriptedClient::log_in(int64_t user_id, const std::string& refresh_token) {
  const ClientLock lock(state_->lock.mutex);
  // For user 7 this is {"id":7,"username":"dj-7"}.
  const std::string account = R"({"id":)" + std::to_string(user_id) + R"(,"username":"dj-)" +
                              std::to_string(user_id) + "\"}";
  // A failure returns from log_in() here, leaving the token, the login state and the authorization
  // as they were.
  ASSERT_TRUE(set_up_profile(state_->identity, state_->user, account.c_str(), true));
  state_->login.refresh_token = refresh_token;
  client_.login_state = kLoggedIn;
  network_->set_authorization("Bearer access-1");
}

void ScriptedClient::attach_library(const LibraryOptions& options) {
  // Held exclusively, as in the destructor, because the pointer itself changes; a library attached
  // earlier is destroyed by the assignment.
  const std::unique_lock<std::shared_mutex> gate(state_->library_gate);
  state_->library = std::make_unique<Library>(
      options, *network_,
      LibraryClient{state_->lock, state_->play, kDeviceId, kClientId, "1.0.0", {}});
}

void ScriptedClient::store_refresh_token(const std::string& token) {
  const ClientLock lock(state_->lock.mutex);
  // Writes for whichever user the state holds now and leaves login.refresh_token in memory alone.
  write_refresh_token(state_->identity, state_->user, token);
}

int32_t ScriptedClient::login_state() {
  const ClientLock lock(state_->lock.mutex);
  return client_.login_state;
}

ResultFunction ScriptedClient::result_function() {
  return &ScriptedClient::record_result;
}

void ScriptedClient::record_status(Client* client, int32_t code, const char* text) {
  // The cast holds only because the client handed in is client_, a RecordingClient; a plain Client
  // here would be undefined behaviour.
  static_cast<RecordingClient*>(client)->owner->statuses_.append(
      StatusReport{code, text != nullptr ? text : ""});
}

void ScriptedClient::record_result(Client* client, void* user_value, void* request, int32_t code,
                                   const char* text, const JsonValue* results, const char* next,
                                   const char* previous, int32_t count, int32_t per_page,
                                   int32_t page, int32_t pages) {
  QueryResult result;
  result.user_value = user_value;
  result.request = request;
  result.code = code;
  result.text = copy_of(text);
  if (results != nullptr) {
    const JsonText printed(json_print(results));
    // Copied because printed, which owns the text, goes at the end of this block.
    result.results = copy_of(printed.get());
  }
  result.next = copy_of(next);
  result.previous = copy_of(previous);
  result.count = count;
  result.per_page = per_page;
  result.page = page;
  result.pages = pages;
  static_cast<RecordingClient*>(client)->owner->results_.append(std::move(result));
}

}  // namespace crateway::testing
