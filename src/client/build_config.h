// The values compiled into one flavour of the plug-in: the API base URL of each environment and
// an extra CA file to trust. Two flavours share one core, so build_config.cpp is compiled once
// per flavour (the production plug-in, the demo plug-in, the tests) with the endpoint
// definitions of that flavour; environments.cpp reads them. Constants: any thread.
#ifndef CRATEWAY_CLIENT_BUILD_CONFIG_H
#define CRATEWAY_CLIENT_BUILD_CONFIG_H

#include <cstdint>

namespace crateway {

// The compiled API base URL of environment 0..3, or null for any other.
const char* configured_api_url(int32_t environment);
// The compiled extra CA file, or "" for none.
const char* configured_trusted_ca_file();

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_BUILD_CONFIG_H
