// Resolves an environment's endpoint and request time rules (see environments.h): the test
// seam's override when one is set, otherwise the build's value (the defaults for the time
// rules).
#include "client/environments.h"

#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "client/build_config.h"
#include "os/files.h"

namespace crateway {
namespace {

// Both texts are replaced together: an override with an empty ca_file yields "", not the build's
// CA file.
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

// The table is built on first use, which C++ makes thread-safe, and is shared by all callers in
// the process.
Overrides& overrides() {
  static Overrides table;
  return table;
}

// Must pass before the value indexes an array: -1 would convert to a huge unsigned index, and 4 is
// one past the end.
bool in_range(int32_t environment) {
  return environment >= 0 && environment < 4;
}

// The base URL that the build's URL file names on its first line, when it names an https URL
// made of visible characters only; the file is the reference service's, so a stale or damaged
// one falls back to the compiled URL rather than reaching into the request line.
std::optional<std::string> api_url_from_file() {
  const std::string path = configured_api_url_file();
  const size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) {
    return std::nullopt;
  }
  const auto text = os::read_text_file(path.substr(0, slash), path.substr(slash + 1));
  if (!text) {
    return std::nullopt;
  }
  const std::string url = text->substr(0, text->find('\n'));
  if (url.rfind("https://", 0) != 0) {
    return std::nullopt;
  }
  for (const char c : url) {
    if (c <= ' ' || c > '~') {
      return std::nullopt;
    }
  }
  return url;
}

}  // namespace

std::string environment_api_url(int32_t environment) {
  if (!in_range(environment)) {
    return "";
  }
  {
    Overrides& table = overrides();
    std::lock_guard<std::mutex> guard(table.mutex);
    if (const auto& entry = table.environments[environment]) {
      return entry->api_url;
    }
  }
  return api_url_from_file().value_or(configured_api_url(environment));
}

// Returns a copy made under the lock, so a later override cannot change it. An environment such as
// 7 has no URL but still gets the build's CA file.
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

// Replaces the whole set of options; copies already handed out by environment_network_options keep
// their old values.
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
