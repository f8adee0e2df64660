// The messages of the load statuses (see load_status.h).
#include "vocabulary/load_status.h"

namespace crateway::load {

const char* message(int32_t code) {
  switch (code) {
    case complete:
      return "Download complete";
    case connection_failed:
      return "Can't connect to server";
    case out_of_memory:
      return "Out of memory";
    case unknown_track:
      return "Unknown track";
    case device_in_use:
      return "Another device is in use";
    case cancelled:
      return "Download cancelled";
    default:
      return "";
  }
}

}  // namespace crateway::load
