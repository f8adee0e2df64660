// The load status: the code that ends every asset load and that the host's track callback
// receives, with the messages that loads end with. Each status is its public twin from
// crateway.h. Plain constants and one pure function, usable from any thread.
#ifndef CRATEWAY_VOCABULARY_LOAD_STATUS_H
#define CRATEWAY_VOCABULARY_LOAD_STATUS_H

#include <cstdint>

#include "crateway/crateway.h"

namespace crateway::load {

enum status : int32_t {
  complete = CRATEWAY_LOAD_COMPLETE,
  progress = CRATEWAY_LOAD_PROGRESS,
  login_required = CRATEWAY_LOAD_LOGIN_REQUIRED,
  login_pending = CRATEWAY_LOAD_LOGIN_PENDING,
  connection_failed = CRATEWAY_LOAD_CONNECTION_FAILED,
  out_of_memory = CRATEWAY_LOAD_OUT_OF_MEMORY,
  too_many_open = CRATEWAY_LOAD_TOO_MANY_OPEN,
  storage_error = CRATEWAY_LOAD_STORAGE_ERROR,
  unknown_track = CRATEWAY_LOAD_UNKNOWN_TRACK,
  download_error = CRATEWAY_LOAD_DOWNLOAD_ERROR,
  locker_full = CRATEWAY_LOAD_LOCKER_FULL,
  device_in_use = CRATEWAY_LOAD_DEVICE_IN_USE,
  cancelled = CRATEWAY_LOAD_CANCELLED,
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

#endif  // CRATEWAY_VOCABULARY_LOAD_STATUS_H
