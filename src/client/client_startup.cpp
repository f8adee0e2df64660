// Client start-up, run by crateway_init on an empty slot on the host's thread.
#include "client/build_config.h"
#include "client/client.h"
#include "client/device_id.h"
#include "client/settings.h"
#include "client/worker_thread.h"
#include "library/library.h"
#include "net/networking.h"
#include "os/files.h"

#include <stdexcept>

namespace crateway {

std::unique_ptr<Client> create_client(const ClientArguments& arguments, HostLink host,
                                      WorkerJobs worker_jobs) {
  auto client = std::make_unique<Client>();
  HostSettings host_settings;
  host_settings.environment = arguments.environment;

  auto state = std::make_unique<ClientState>();
  state->client = client.get();
  state->client_id = arguments.client_id;
  state->reserved_text = arguments.reserved_text;
  state->key_block = arguments.key_block;
  state->key_block_length = static_cast<int32_t>(arguments.key_block.size());
  state->redirect_uri = arguments.redirect_uri;
  state->data_folder = arguments.data_folder;
  // Failing to create the folder is not fatal here: the files below then simply fail.
  os::make_directory(state->data_folder, 0777);
  state->host = std::move(host);
  state->worker_jobs = std::move(worker_jobs);
  state->device_id = load_or_create_device_id(state->data_folder);

  state->settings = std::make_unique<Settings>();
  state->settings->apply(host_settings);
  state->api_base_url = state->settings->get_string(kSettingApiUrl, "");
  state->request_layer = std::make_unique<networking>(
      state->api_base_url, environment_trusted_ca_file(arguments.environment),
      environment_network_options(arguments.environment));
  state->library = std::make_unique<Library>(*state->settings, *state->request_layer, *state);

  state->worker_guard = true;
  if (!start_worker_thread(state.get())) {
    throw std::runtime_error("cannot start the client's worker thread");
  }
  client->state = state.release();  // the worker thread frees it after shutdown
  return client;
}

}  // namespace crateway
