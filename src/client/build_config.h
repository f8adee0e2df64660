// The values compiled into one flavour of the plug-in: the API base URL of each environment, a
// file that may name the base URL instead (the demo flavour's, written by the reference service
// on whatever port it took), and an extra CA file to trust. Two flavours share one core, so
// build_config.cpp is compiled once per flavour (the production plug-in, the demo plug-in, the
// tests) with the endpoint definitions of that flavour; environments.cpp reads them. Constants: any
// thread.
#ifndef CRATEWAY_CLIENT_BUILD_CONFIG_H
#define CRATEWAY_CLIENT_BUILD_CONFIG_H

#include <cstdint>

namespace crateway {

// The compiled API base URL of environment 0..3, or null for any other.
const char* configured_api_url(int32_t environment);
// The file whose first line names the API base URL of every environment, or "" for none.
const char* configured_api_url_file();
// The compiled extra CA file, or "" for none.
const char* configured_trusted_ca_file();

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_BUILD_CONFIG_H
