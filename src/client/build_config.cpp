// Compiled once per plug-in flavour with the endpoint definitions of that flavour.
#include "client/build_config.h"

namespace crateway {

const char* configured_api_url(int32_t environment) {
  switch (environment) {
    case 0:
      return CRATEWAY_API_URL_0;
    case 1:
      return CRATEWAY_API_URL_1;
    case 2:
      return CRATEWAY_API_URL_2;
    case 3:
      return CRATEWAY_API_URL_3;
    default:
      return nullptr;
  }
}

const char* configured_api_url_file() {
  return CRATEWAY_API_URL_FILE;
}

const char* configured_trusted_ca_file() {
  return CRATEWAY_TRUSTED_CA_FILE;
}

}  // namespace crateway
