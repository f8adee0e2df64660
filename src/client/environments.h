// The endpoints a client talks to, the extra CA it trusts and the time rules of its requests, per
// environment (slot): the values compiled into the plug-in (build_config.h) and, only in tests
// that link the core, the test seam's overrides. The settings read the API URL and client
// start-up the rest (its request layer too: the live one, or a test's stand-in), on the host
// thread that calls crateway_init; a mutex of its own guards the overrides. The shipped plug-in
// reads no environment variable and no file; the demo flavour reads the endpoint file that the
// reference service writes.
#ifndef CRATEWAY_CLIENT_ENVIRONMENTS_H
#define CRATEWAY_CLIENT_ENVIRONMENTS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/networking.h"

namespace crateway {

// The API base URL of an environment (https, path "/v4", no trailing slash): the override, else
// the one the build's URL file names, else the compiled one; "" for an environment outside 0..3.
std::string environment_api_url(int32_t environment);

// A CA file to trust besides the system's store, or "" for none.
std::string environment_trusted_ca_file(int32_t environment);

// The time rules of the request layer: the defaults, unless a test shortened them.
NetworkOptions environment_network_options(int32_t environment);

// The request layer of a client started in environment against api_url: the live one, or the
// test seam's stand-in.
std::unique_ptr<INetworking> make_environment_request_layer(int32_t environment,
                                                            const std::string& api_url);

namespace test_seam {

// Points an environment at a local server and trusts that server's CA. Not exported from the
// plug-in; call before crateway_init while no client runs.
void point_environment(int32_t environment, const std::string& api_url, const std::string& ca_file);
// The time rules of the request layer of clients started from now on in that environment.
void set_network_options(int32_t environment, const NetworkOptions& options);
// Clients started from now on get their request layer from make instead of the live one, so
// that a test answers their requests itself; an empty function restores the live layer.
using RequestLayerMaker = std::function<std::unique_ptr<INetworking>(int32_t environment)>;
void set_request_layer_maker(RequestLayerMaker make);
void reset_environments();

}  // namespace test_seam
}  // namespace crateway

#endif  // CRATEWAY_CLIENT_ENVIRONMENTS_H
