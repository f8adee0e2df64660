// Resolves an environment's endpoint and request time rules (see environments.h): the test
// seam's override when one is set, otherwise the build's value (the defaults for the time
// rules).
#include "client/environments.h"

#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "client/build_config.h"

namespace crateway {
namespace {

struct Override {
  std::string api_url;
  std::string ca_file;
};

struct Overrides {
  std::mutex mutex;
  std::array<std::optional<Override>, 4> environments;
  std::array<NetworkOptions, 4> network_options;
  test_seam::RequestLayerMaker request_layer_maker;
};

Overrides& overrides() {
  static Overrides table;
  return table;
}

bool in_range(int32_t environment) {
  return environment >= 0 && environment < 4;
}

}  // namespace

const char* environment_api_url(int32_t environment) {
  if (!in_range(environment)) {
    return nullptr;
  }
  Overrides& table = overrides();
  std::lock_guard<std::mutex> guard(table.mutex);
  const auto& entry = table.environments[environment];
  // The override's text lives until reset_environments(), which tests call with no client.
  return entry ? entry->api_url.c_str() : configured_api_url(environment);
}

std::string environment_trusted_ca_file(int32_t environment) {
  if (!in_range(environment)) {
    return configured_trusted_ca_file();
  }
  Overrides& table = overrides();
  std::lock_guard<std::mutex> guard(table.mutex);
  const auto& entry = table.environments[environment];
  return entry ? entry->ca_file : configured_trusted_ca_file();
}

NetworkOptions environment_network_options(int32_t environment) {
  if (!in_range(environment)) {
    return NetworkOptions{};
  }
  Overrides& table = overrides();
  std::lock_guard<std::mutex> guard(table.mutex);
  return table.network_options[environment];
}

std::unique_ptr<INetworking> make_environment_request_layer(int32_t environment,
                                                            const std::string& api_url) {
  test_seam::RequestLayerMaker make;
  {
    Overrides& table = overrides();
    std::lock_guard<std::mutex> guard(table.mutex);
    make = table.request_layer_maker;
  }
  if (make) {
    return make(environment);
  }
  return std::make_unique<networking>(api_url, environment_trusted_ca_file(environment),
                                      environment_network_options(environment));
}

namespace test_seam {

void point_environment(int32_t environment, const std::string& api_url,
                       const std::string& ca_file) {
  if (!in_range(environment)) {
    return;
  }
  Overrides& table = overrides();
  std::lock_guard<std::mutex> guard(table.mutex);
  table.environments[environment] = Override{api_url, ca_file};
}

void set_network_options(int32_t environment, const NetworkOptions& options) {
  if (!in_range(environment)) {
    return;
  }
  Overrides& table = overrides();
  std::lock_guard<std::mutex> guard(table.mutex);
  table.network_options[environment] = options;
}

void set_request_layer_maker(RequestLayerMaker make) {
  Overrides& table = overrides();
  std::lock_guard<std::mutex> guard(table.mutex);
  table.request_layer_maker = std::move(make);
}

void reset_environments() {
  Overrides& table = overrides();
  std::lock_guard<std::mutex> guard(table.mutex);
  table.request_layer_maker = nullptr;
  table.environments.fill(std::nullopt);
  table.network_options.fill(NetworkOptions{});
}

}  // namespace test_seam
}  // namespace crateway
