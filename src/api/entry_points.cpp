// The thirteen exported functions. Each one checks the slot, converts its arguments, calls into
// the slot's client and turns every failure into its documented result: no exception and no
// C++ type crosses this file.
#include <cstdint>
#include <exception>
#include <memory>

#include "api/open_track_table.h"
#include "api/slot_table.h"
#include "auth/authorisation_flow.h"
#include "catalog/playlists.h"
#include "catalog/query_gate.h"
#include "client/client.h"
#include "client/track_access.h"
#include "crateway/crateway.h"
#include "net/api_request.h"
#include "os/thread.h"

namespace crateway {
namespace {

// How long the last crateway_close waits for the plug-in's threads to end: the worker's final
// clean-up and the transfers it cancelled end within milliseconds.
constexpr uint32_t kLastCloseWaitMs = 1000;

bool no_slot_open() {
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    if (slot_client(slot) != nullptr) {
      return false;
    }
  }
  return true;
}

// Runs body and returns its result, or failure if it throws.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
  try {
    // Callers name Result explicitly. Deduced from the failure argument, it would be the unnamed
    // enum type for CRATEWAY_BAD_ARGUMENT or nullptr_t for nullptr, not the type the exported
    // function returns.
    return body();
  } catch (...) {
    // Both guards are noexcept, so an exception that got past the catch would end the host's
    // process through std::terminate. The catch-all also covers types not derived from
    // std::exception.
    return failure;
  }
}

// For calls whose return value does not carry the outcome: an exception is dropped and the caller
// goes on to its fixed return. A CRATEWAY_OK after such a call therefore means that the slot had a
// client and the call was made, not that the work succeeded.
template <typename Body>
void guarded_void(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

bool bad_init_arguments(const char* client_id, const char* reserved_text, const uint8_t* key_block,
                        int32_t key_block_length, const char* redirect_uri,
                        const char* data_folder) {
  // A key block may be absent as long as its length says so: (null, 0) passes, while (null, 16)
  // and (pointer, -1) are refused. Empty texts pass, only null ones do not.
  return client_id == nullptr || reserved_text == nullptr || redirect_uri == nullptr ||
         data_folder == nullptr || key_block_length < 0 ||
         (key_block_length > 0 && key_block == nullptr);
}

// Every name and value of the first `count` pairs must be a text.
bool complete_pairs(const char* const* names, const char* const* values, int32_t count) {
  // Reads exactly count entries of both arrays and looks for no terminator, so the host must
  // supply at least that many. A count of zero or less passes without touching the arrays.
  for (int32_t i = 0; i < count; ++i) {
    if (names[i] == nullptr || values[i] == nullptr) {
      return false;
    }
  }
  return true;
}

// How a client reaches the host: the slot table's dispatchers, and the table of open tracks as
// the client's worker and library reach it.
HostLink host_link() {
  HostLink host;
  host.status = dispatch_status;
  host.result = dispatch_result;
  host.track = dispatch_track;
  host.open_tracks.close_idle = open_track_idle_close;
  host.open_tracks.next_idle_close = open_track_next_idle_close;
  host.open_tracks.forget = open_track_forget_client;
  return host;
}

// The catalogue's part in the worker's ticks: the playlist upkeep and the minute's list
// refresh.
WorkerJobs worker_jobs() {
  WorkerJobs jobs;
  jobs.every_tick = playlist_upkeep;
  jobs.every_minute = send_playlist_list_refresh;
  return jobs;
}

// The request of crateway_query, or null for malformed arguments.
std::unique_ptr<ApiRequest> build_query_request(
    const char* path, int32_t method, const char* const* param_names,
    const char* const* param_values, int32_t param_count, const char* const* header_names,
    const char* const* header_values, int32_t header_count, const char* body) {
  // A group without a positive count or with a missing array is left out as a whole and does not
  // refuse the request. With param_count 3, a null param_values sends no parameters, but a null
  // third value makes the whole request malformed.
  const bool with_parameters = param_count > 0 && param_names && param_values;
  const bool with_headers = header_count > 0 && header_names && header_values;
  if (path == nullptr ||
      (with_parameters && !complete_pairs(param_names, param_values, param_count)) ||
      (with_headers && !complete_pairs(header_names, header_values, header_count))) {
    return nullptr;
  }
  auto request = std::make_unique<ApiRequest>(path);
  // A negative method keeps whatever ApiRequest starts with; other values are passed on without a
  // range check here.
  if (method >= 0) {
    request->set_method(method);
  }
  // The flag is tested before the index because the arrays may be null even when the count is
  // positive.
  for (int32_t i = 0; with_parameters && i < param_count; ++i) {
    request->add_parameter(param_names[i], param_values[i]);
  }
  for (int32_t i = 0; with_headers && i < header_count; ++i) {
    request->add_header(header_names[i], header_values[i]);
  }
  // Only null means no body. An empty text is still set as one, and by the public header a
  // non-null body makes the request a POST whatever the method.
  if (body != nullptr) {
    request->set_body(std::string(body));
  }
  return request;
}

}  // namespace
}  // namespace crateway

using crateway::Client;
using crateway::guarded;
using crateway::guarded_void;
using crateway::slot_client;
using crateway::valid_slot;

extern "C" {

// Success returns the slot itself, 0 to 3, so callers should test for a negative value rather than
// compare with CRATEWAY_OK. No client is needed.
CRATEWAY_API int32_t crateway_setCallbacks(int32_t slot, crateway_status_callback status_cb,
                                           crateway_result_callback result_cb,
                                           crateway_track_callback track_cb) {
  if (!valid_slot(slot)) {
    return CRATEWAY_BAD_ARGUMENT;
  }
  crateway::set_slot_callbacks(slot, status_cb, result_cb, track_cb);
  return slot;
}

CRATEWAY_API int32_t crateway_init(int32_t slot, const char* client_id, const char* reserved_text,
                                   const uint8_t* key_block, int32_t key_block_length,
                                   const char* redirect_uri, const char* data_folder) {
  if (!valid_slot(slot)) {
    return CRATEWAY_BAD_ARGUMENT;
  }
  return guarded<int32_t>(CRATEWAY_BAD_ARGUMENT, [&]() -> int32_t {
    Client* client = slot_client(slot);
    // The arguments matter only while the slot is empty. A repeated call ignores them, even null
    // ones, and just resumes the login; new settings need a crateway_close first.
    if (client == nullptr) {
      if (crateway::bad_init_arguments(client_id, reserved_text, key_block, key_block_length,
                                       redirect_uri, data_folder)) {
        return CRATEWAY_BAD_ARGUMENT;
      }
      crateway::ClientArguments arguments;
      arguments.environment = slot;
      arguments.client_id = client_id;
      // Copies the bytes, so the host's buffer is not needed after the call. With length 0 the
      // range is empty and a null pointer is never read.
      arguments.key_block.assign(key_block, key_block + key_block_length);
      arguments.redirect_uri = redirect_uri;
      arguments.data_folder = data_folder;
      // The slot table holds a plain pointer, so ownership is released here and taken back into a
      // unique_ptr by crateway_close.
      client = crateway::create_client(arguments, crateway::host_link(), crateway::worker_jobs())
                   .release();
      crateway::set_slot_client(slot, client);
    }
    // Runs after the client is in the table, because the status callback may fire before this
    // returns and may look the slot up. If it throws, the client stays in the slot and the next
    // crateway_init goes straight to resuming.
    crateway::resume(*client);
    return CRATEWAY_OK;
  });
}

CRATEWAY_API int32_t crateway_login(int32_t slot, const char* code) {
  if (!valid_slot(slot)) {
    return CRATEWAY_BAD_ARGUMENT;
  }
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return CRATEWAY_NO_CLIENT;
  }
  guarded_void([&] {
    if (code != nullptr) {
      crateway::login_with_code(*client, code);
    } else {
      crateway::resume(*client);
    }
  });
  return CRATEWAY_OK;
}

CRATEWAY_API int32_t crateway_logout(int32_t slot) {
  if (!valid_slot(slot)) {
    return CRATEWAY_BAD_ARGUMENT;
  }
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return CRATEWAY_NO_CLIENT;
  }
  guarded_void([&] { crateway::logout(*client); });
  return CRATEWAY_OK;
}

CRATEWAY_API void crateway_close(int32_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  guarded_void([&] {
    Client* client = slot_client(slot);
    if (client == nullptr) {
      return;
    }
    crateway::open_track_idle_close_pass();
    // The readers die with the client's track store; the worker frees the state itself soon
    // after the shutdown, so its entries go first.
    crateway::open_track_forget_client(*client->state);
    std::unique_ptr<Client> owned(client);
    crateway::shutdown_client(*owned);
    crateway::set_slot_client(slot, nullptr);
    if (crateway::no_slot_open()) {
      // Nothing of the plug-in runs after the last close: a host may exit or unload it next.
      // Bounded, since a transfer that ignores its cancel must not hang the host.
      crateway::os::wait_for_detached_threads(crateway::kLastCloseWaitMs);
    }
  });
}

CRATEWAY_API crateway_request* crateway_query(int32_t slot, const char* path, void* user_data,
                                              int32_t method, const char* const* param_names,
                                              const char* const* param_values, int32_t param_count,
                                              const char* const* header_names,
                                              const char* const* header_values,
                                              int32_t header_count, const char* body) {
  if (!valid_slot(slot)) {
    return nullptr;
  }
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return nullptr;
  }
  return guarded<crateway_request*>(nullptr, [&]() -> crateway_request* {
    std::unique_ptr<crateway::ApiRequest> request =
        crateway::build_query_request(path, method, param_names, param_values, param_count,
                                      header_names, header_values, header_count, body);
    if (!request) {
      // Malformed arguments stop here, before query is called, so no result callback follows for
      // them.
      return nullptr;
    }
    return static_cast<crateway_request*>(
        crateway::query(*client->state, crateway::dispatch_result, user_data, std::move(request)));
  });
}

CRATEWAY_API int32_t crateway_get_playlist(int32_t slot, int32_t kind, int64_t playlist_id,
                                           void* user_data) {
  if (!valid_slot(slot)) {
    return CRATEWAY_BAD_ARGUMENT;
  }
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return CRATEWAY_NO_CLIENT;
  }
  guarded_void([&] {
    switch (kind) {
      case CRATEWAY_PLAYLIST_LIST:
        // The list of playlists takes the same path as one playlist's tracks, with a reserved id
        // in place of the host's. playlist_id is used only for kind 1.
        crateway::get_playlist(*client->state, crateway::dispatch_result, user_data,
                               crateway::kPlaylistListId);
        break;
      case CRATEWAY_PLAYLIST_TRACKS:
        crateway::get_playlist(*client->state, crateway::dispatch_result, user_data, playlist_id);
        break;
      case CRATEWAY_PLAYLIST_OFFLINE:
        crateway::list_locker(*client, user_data);
        break;
      default:
        break;
    }
  });
  return CRATEWAY_OK;
}

CRATEWAY_API crateway_reader* crateway_opentrack(int32_t slot, int64_t track_id, void* user_data) {
  if (!valid_slot(slot)) {
    return nullptr;
  }
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return nullptr;
  }
  return guarded<crateway_reader*>(nullptr, [&]() -> crateway_reader* {
    crateway::open_track_idle_close_pass();
    const crateway::ReaderHandle reader = crateway::open_track(*client, track_id, user_data);
    // Registered under both track id and slot: crateway_reportPosition finds the entry by track,
    // while crateway_track_addref and crateway_closetrack go by the reader handle. If open_track
    // throws, nothing is added and the host gets null.
    crateway::open_track_add(reader, track_id, slot);
    return crateway::reader_pointer(reader);
  });
}

CRATEWAY_API int32_t crateway_track_addref(int32_t slot, crateway_reader* reader) {
  if (!valid_slot(slot)) {
    return CRATEWAY_BAD_ARGUMENT;
  }
  return crateway::open_track_addref(slot, crateway::reader_handle(reader));
}

CRATEWAY_API int32_t crateway_readtrack(int32_t slot, crateway_reader* reader, uint8_t* buffer,
                                        int32_t position, int32_t length, uint8_t* end_flag) {
  if (!valid_slot(slot)) {
    return CRATEWAY_BAD_ARGUMENT;
  }
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return CRATEWAY_NO_CLIENT;
  }
  // A zero length is accepted. An empty slot is reported first, so a null buffer there still gives
  // CRATEWAY_NO_CLIENT.
  if (buffer == nullptr || end_flag == nullptr || position < 0 || length < 0) {
    return CRATEWAY_BAD_ARGUMENT;
  }
  // An exception is reported as -1, the documented read failure, which has the same value as
  // CRATEWAY_NO_CLIENT.
  return guarded<int32_t>(-1, [&] {
    return crateway::read_track(*client->state, crateway::reader_handle(reader), buffer, position,
                                length, end_flag);
  });
}

CRATEWAY_API void crateway_closetrack(int32_t slot, crateway_reader* reader) {
  if (!valid_slot(slot)) {
    return;
  }
  guarded_void([&] { crateway::open_track_release(slot, crateway::reader_handle(reader)); });
}

CRATEWAY_API int32_t crateway_reportPosition(int32_t slot, int64_t track_id, int32_t position) {
  if (!valid_slot(slot)) {
    return CRATEWAY_BAD_ARGUMENT;
  }
  return crateway::open_track_touch(slot, track_id, position);
}

CRATEWAY_API int32_t crateway_offline(int32_t slot, int64_t track_id, int32_t action,
                                      void* user_data) {
  if (!valid_slot(slot)) {
    return CRATEWAY_BAD_ARGUMENT;
  }
  Client* client = slot_client(slot);
  if (client == nullptr) {
    return CRATEWAY_NO_CLIENT;
  }
  // Checked before the guarded block so that an unknown action gets its own code; past this point,
  // anything but an add is a removal.
  if (action != CRATEWAY_OFFLINE_REMOVE && action != CRATEWAY_OFFLINE_ADD) {
    return CRATEWAY_NOT_FOUND;
  }
  guarded_void([&] {
    if (action == CRATEWAY_OFFLINE_ADD) {
      crateway::add_to_locker(*client, track_id, user_data);
    } else {
      crateway::remove_from_locker(*client, track_id);
    }
  });
  return CRATEWAY_OK;
}

}  // extern "C"
