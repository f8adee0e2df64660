// Playlists and their local copies (see playlists.h): the requests go through the query gate,
// whose answers arrive here on request threads with the client lock held; the worker's upkeep
// and minute's list refresh run on the worker thread with the client lock held.
#include "catalog/playlists.h"

#include <memory>
#include <optional>
#include <string>

#include "auth/authorisation_flow.h"
#include "catalog/playlist_copies.h"
#include "catalog/query_gate.h"
#include "client/client.h"
#include "client/requests.h"
#include "json/json.h"
#include "net/i_networking.h"
#include "net/transport_code.h"
#include "os/clock.h"
#include "os/files.h"
#include "vocabulary/result_codes.h"

namespace crateway {
namespace {

constexpr int32_t kUpkeepPauseSeconds = 40;

// One playlist request, from get_playlist to the end of its answer handler, with the session
// it was made for: only that session's answers may touch the copies or the upkeep.
struct PlaylistRequest {
  ResultFunction result_function = nullptr;  // null for a fetch of the upkeep
  void* user_value = nullptr;
  ClientState* state = nullptr;
  int64_t playlist_id = 0;
  SessionGeneration session;

  bool is_list() const { return playlist_id == kPlaylistListId; }
  std::string file_name() const {
    return is_list() ? kPlaylistListFile : playlist_file_name(playlist_id);
  }
};

std::string playlist_path(int64_t playlist_id) {
  const std::string page = "?per_page=" + std::to_string(kPlaylistPageSize);
  if (playlist_id == kPlaylistListId) {
    return "/my/playlists/" + page;
  }
  return "/my/playlists/" + std::to_string(playlist_id) + "/tracks/" + page;
}

// Offline, the host receives the bare array of the last answer as page 1 of 1.
bool serve_local_copy(const PlaylistRequest& record) {
  const ClientState& state = *record.state;
  if (!state.user.playlists_folder) {
    return false;
  }
  const auto text = os::read_text_file(*state.user.playlists_folder, record.file_name());
  if (!text) {
    return false;
  }
  JsonPtr copy(json_parse(text->c_str()));
  if (!copy) {
    return false;
  }
  const int32_t entries = json_count(copy.get());
  record.result_function(state.client, record.user_value, nullptr, kResultOk, text->c_str(),
                         copy.get(), nullptr, nullptr, entries, entries, 1, 1);
  return true;
}

// A new list may leave placeholders to fetch: the upkeep looks at the folder again, and the
// worker, which sleeps while the upkeep has nothing to do, is woken for it. A list that made
// none, as every minute's refresh of an unchanged list, leaves the worker asleep.
void store_playlist_list(ClientState& state, const JsonValue* results) {
  if (reconcile_playlist_list(*state.user.playlists_folder, results)) {
    state.playlists_without_placeholders.reset();
    state.play.worker_wake.raise();
  }
}

void store_answer(const PlaylistRequest& record, const JsonValue* results) {
  ClientState& state = *record.state;
  if (!state.user.playlists_folder) {
    return;
  }
  if (record.is_list()) {
    store_playlist_list(state, results);
    return;
  }
  if (JsonText printed{json_print(results)}) {
    os::write_text_file(*state.user.playlists_folder, record.file_name(), printed.get());
  }
}

void playlist_answer_handler(Client* /*client*/, void* user_value, void* request, int32_t code,
                             const char* text, const JsonValue* results, const char* /*next*/,
                             const char* /*previous*/, int32_t count, int32_t per_page,
                             int32_t page, int32_t pages) {
  std::unique_ptr<PlaylistRequest> record(static_cast<PlaylistRequest*>(user_value));
  ClientState& state = *record->state;
  if (!is_current_session(state, record->session)) {
    // The query gate answers it "Login required.": neither the copies of the user now logged
    // in nor the upkeep of that user's session are this request's to serve or touch.
    if (record->result_function != nullptr) {
      record->result_function(state.client, record->user_value, request, code, text, results,
                              nullptr, nullptr, count, per_page, page, pages);
    }
    return;
  }
  if (record->result_function == nullptr) {
    // The upkeep's fetch: the next placeholder may go as soon as this answer is in, whatever
    // it was.
    state.playlist_upkeep_time = 0;
  }
  const bool failed = code != kResultOk || results == nullptr;
  if (failed) {
    if (record->result_function == nullptr || serve_local_copy(*record)) {
      return;
    }
  } else {
    store_answer(*record, results);
  }
  if (record->result_function != nullptr) {
    const int32_t reported = code == kResultOk && results == nullptr ? kResultOutOfMemory : code;
    record->result_function(record->state->client, record->user_value, request, reported, text,
                            results, nullptr, nullptr, count, per_page, page, pages);
  }
}

void release_record(void* user_value) {
  delete static_cast<PlaylistRequest*>(user_value);
}

bool list_refresh_handler(void* context, const ApiResponse& response) {
  ClientState& state = *static_cast<RequestStamp*>(context)->state;  // before the stamp goes
  std::optional<ClientLock> lock = open_stamped_answer(context, response);
  if (!lock) {
    return true;
  }
  if (response.status == 401 && state.client->login_state == kLoggedIn) {
    start_refresh_and_unlock(state, std::move(*lock), nullptr);
    return true;
  }
  if (response.status == 200 && state.user.playlists_folder) {
    JsonPtr answer(json_parse(response.data));
    const JsonValue* results = answer ? json_get(answer.get(), "results") : nullptr;
    if (results != nullptr && json_get(answer.get(), "count") != nullptr) {
      store_playlist_list(state, results);
    }
  }
  return true;
}

int32_t now_seconds() {
  return static_cast<int32_t>(os::clock().wall_seconds());
}

}  // namespace

void get_playlist(ClientState& state, ResultFunction result_function, void* user_value,
                  int64_t playlist_id) {
  const std::optional<ClientLock> lock = lock_if_running(state);
  if (!lock) {
    return;
  }
  auto record = std::make_unique<PlaylistRequest>();
  record->result_function = result_function;
  record->user_value = user_value;
  record->state = &state;
  record->playlist_id = playlist_id;
  record->session = stamp_request(state).session;
  auto request = std::make_unique<ApiRequest>(playlist_path(playlist_id));
  // The gate reports every outcome, its own refusals included, to the answer handler, which
  // frees the record; a request dropped without a report frees it through release_record.
  query(state, &playlist_answer_handler, record.release(), std::move(request), &release_record);
}

bool playlist_upkeep(ClientState& state) {
  const ClientLock lock(state.lock.mutex);
  const std::optional<std::string>& folder = state.user.playlists_folder;
  if (!folder || state.playlists_without_placeholders == folder) {
    return false;
  }
  if (now_seconds() - state.playlist_upkeep_time < kUpkeepPauseSeconds) {
    return true;
  }
  if (const std::optional<int64_t> placeholder = first_placeholder(*folder)) {
    state.playlist_upkeep_time = now_seconds();
    get_playlist(state, nullptr, nullptr, *placeholder);
    return true;
  }
  state.playlists_without_placeholders = folder;
  return false;
}

void send_playlist_list_refresh(ClientState& state) {
  send_stamped_request(state, ApiRequest(playlist_path(kPlaylistListId)), &list_refresh_handler);
}

}  // namespace crateway
