// TrackAsset: a catalogue track as a stored asset. It adds to BaseAsset the track's API path,
// the start-up check of its stored file against the size recorded in the tracks table, and the
// saving of its metadata row from the location answer.
//
// Made by TrackDetails::create_asset under the store lock; afterwards as BaseAsset. The
// database lock is taken for each statement, inside the asset's mutex where there is one.
#ifndef CRATEWAY_STORE_TRACK_ASSET_H
#define CRATEWAY_STORE_TRACK_ASSET_H

#include <cstdint>
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "db/track_rows.h"
#include "store/base_asset.h"

namespace crateway {

class TrackAsset final : public BaseAsset {
 public:
  // Starts complete when the tracks table records a size and the file holds that many bytes
  // plus at most one block of zero fill; otherwise starts idle with an empty file.
  // details and rows (the tracks table's) must outlive the asset.
  TrackAsset(const IAssetDetails& details, const TrackRows& rows,
             std::shared_ptr<spdlog::logger> logger, int64_t id, std::string file_path);

  std::string download_path() const override;
  bool save_details(JsonValue* answer) override;

 private:
  const TrackRows& rows_;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_TRACK_ASSET_H
