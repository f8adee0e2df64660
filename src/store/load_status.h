// The load status: the code that ends every asset load and that the host's track callback
// receives, with the messages that loads end with. Plain constants and one pure function, usable
// from any thread.
#ifndef CRATEWAY_STORE_LOAD_STATUS_H
#define CRATEWAY_STORE_LOAD_STATUS_H

#include <cstdint>

namespace crateway::load {

enum status : int32_t {
  complete = 0,
  progress = 1,
  login_required = 2,
  login_pending = 3,
  connection_failed = 4,
  out_of_memory = 5,
  too_many_open = 6,
  storage_error = 9,
  unknown_track = 10,
  download_error = 11,
  locker_full = 12,
  device_in_use = 13,
  cancelled = 14,
};

// The message a load ends with for a status, or "" for a status that ends loads without one
// (download_error has several; they follow).
const char* message(int32_t code);

// The messages of download_error: the location answer could not be used, or the download failed.
inline constexpr const char* kParseFailedMessage = "Failed to parse asset's json data";
inline constexpr const char* kNoLocationMessage = "Failed to get download URL";
inline constexpr const char* kSaveFailedMessage = "Failed to save asset's json data";
inline constexpr const char* kAnswerErrorPrefix = "Download error ";  // then the HTTP status
inline constexpr const char* kDownloadErrorMessage = "Download error";

}  // namespace crateway::load

#endif  // CRATEWAY_STORE_LOAD_STATUS_H
