// Client start-up, run by crateway_init on an empty slot on the host's thread.
#include "client/client.h"
#include "client/device_id.h"
#include "client/environments.h"
#include "client/settings.h"
#include "client/worker_thread.h"
#include "library/library.h"
#include "os/files.h"

#include <stdexcept>

namespace crateway {
namespace {

// The parts of the client that its library works with.
LibraryClient library_client(ClientState& state) {
  return LibraryClient{state.lock,
                       state.play,
                       state.identity.device_id,
                       state.identity.client_id,
                       state.settings->get_string(kSettingClientVersion, ""),
                       [&state] {
                         if (state.host.open_tracks.forget) {
                           state.host.open_tracks.forget(state);
                         }
                       },
                       state.identity.slot};
}

}  // namespace

std::unique_ptr<Client> create_client(const ClientArguments& arguments, HostLink host,
                                      WorkerJobs worker_jobs) {
  auto client = std::make_unique<Client>();
  HostSettings host_settings;
  host_settings.environment = arguments.environment;

  auto state = std::make_unique<ClientState>();
  state->client = client.get();
  state->identity.slot = arguments.environment;  // the slot number selects the environment
  state->identity.client_id = arguments.client_id;
  state->identity.key_block = arguments.key_block;
  state->identity.redirect_uri = arguments.redirect_uri;
  state->identity.data_folder = arguments.data_folder;
  // Failing to create the folder is not fatal here: the files below then simply fail.
  os::make_directory(state->identity.data_folder, 0777);
  state->host = std::move(host);
  state->worker_jobs = std::move(worker_jobs);
  state->identity.device_id = load_or_create_device_id(state->identity.data_folder);

  state->settings = std::make_unique<Settings>();
  state->settings->apply(host_settings);
  state->identity.api_base_url = state->settings->get_string(kSettingApiUrl, "");
  state->request_layer =
      make_environment_request_layer(arguments.environment, state->identity.api_base_url);
  state->library = std::make_unique<Library>(library_options(*state->settings),
                                             *state->request_layer, library_client(*state));

  if (!start_worker_thread(state.get())) {
    throw std::runtime_error("cannot start the client's worker thread");
  }
  client->state = state.release();  // the worker thread frees it after shutdown
  return client;
}

}  // namespace crateway
