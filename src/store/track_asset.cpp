// TrackAsset (see track_asset.h). The construction runs under the store lock on a host thread
// or at the store's start-up; save_details on the location request's thread under the asset's
// mutex.
#include "store/track_asset.h"

#include <mutex>
#include <utility>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "library/track_row_saving.h"
#include "os/files.h"

namespace crateway {

TrackAsset::TrackAsset(const IAssetDetails& details, std::shared_ptr<spdlog::logger> logger,
                       LibraryDatabase& database, int64_t id, std::string file_path)
    : BaseAsset(details, std::move(logger), id, std::move(file_path)), database_(database) {
  const std::string path = this->file_path();
  if (!os::is_regular_file(path)) {
    os::create_empty_file(path);
  }
  const uint64_t size = stored_size();
  const uint64_t length = os::file_size(path);
  if (size != 0 && size <= length && length <= size + kTrackBlockBytes) {
    start_complete(size);
    return;
  }
  logger_->debug("File of asset {} not downloaded.", id);
  os::remove_file(path);
  os::create_empty_file(path);
}

uint32_t TrackAsset::stored_size() {
  try {
    const std::lock_guard<std::mutex> hold(database_.lock());
    SQLite::Statement query(database_.connection(),
                            fmt::format("SELECT size FROM {} WHERE id = ? AND size IS NOT NULL",
                                        details_.details_table()));
    query.bind(1, id());
    if (query.executeStep()) {
      return query.getColumn(0).getUInt();
    }
  } catch (const std::exception& error) {
    logger_->warn("Failed to get size of asset {}: {}", id(), error.what());
  }
  return 0;
}

std::string TrackAsset::download_path() const {
  return fmt::format("/catalog/tracks/{}/download/?meta=true", id());
}

bool TrackAsset::save_details(JsonValue* answer) {
  const os::recursive_mutex::scoped_lock hold(*mutex());
  if (answer == nullptr) {
    return false;
  }
  return save_track_details(database_, *logger_, details_, id(), answer);
}

}  // namespace crateway
