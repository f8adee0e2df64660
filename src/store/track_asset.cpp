// TrackAsset (see track_asset.h). The construction runs under the store lock on a host thread
// or at the store's start-up; save_details on the location request's thread under the asset's
// mutex.
#include "store/track_asset.h"

#include <utility>

#include <fmt/format.h>

#include "db/track_row_saving.h"
#include "os/files.h"

namespace crateway {

TrackAsset::TrackAsset(const IAssetDetails& details, const TrackRows& rows,
                       std::shared_ptr<spdlog::logger> logger, int64_t id, std::string file_path)
    : BaseAsset(details, std::move(logger), id, std::move(file_path)), rows_(rows) {
  const std::string path = this->file_path();
  if (!os::is_regular_file(path)) {
    os::create_empty_file(path);
  }
  const uint64_t size = rows_.stored_size(id);
  const uint64_t length = os::file_size(path);
  if (size != 0 && size <= length && length <= size + kTrackBlockBytes) {
    start_complete(size);
    return;
  }
  logger_->debug("File of asset {} not downloaded.", id);
  os::remove_file(path);
  os::create_empty_file(path);
}

std::string TrackAsset::download_path() const {
  return fmt::format("/catalog/tracks/{}/download/?meta=true", id());
}

bool TrackAsset::save_details(JsonValue* answer) {
  const os::recursive_mutex::scoped_lock hold(*mutex());
  if (answer == nullptr) {
    return false;
  }
  if (!save_track_details(rows_.database(), *logger_, rows_.table(), id(), answer)) {
    return false;
  }
  if (const std::optional<PlayMetadata> metadata = rows_.play_metadata(id())) {
    set_duration_ms(metadata->length_ms);
  }
  return true;
}

}  // namespace crateway
