// TrackDetails::create_asset: the track assets that the track store opens. Called by the asset
// store under its lock, on host threads and at the store's start-up; the asset's construction
// reads its stored size under the database lock.
#include <exception>

#include <fmt/format.h>

#include "library/track_details.h"
#include "library/track_tables.h"
#include "store/track_asset.h"

namespace crateway {

std::unique_ptr<IAsset> TrackDetails::create_asset(int64_t id) const {
  try {
    return std::make_unique<TrackAsset>(
        *this, logger_, database_, id,
        fmt::format("{}/{}.{}", tracks_folder_, id, kTrackFileExtension));
  } catch (const std::exception&) {
    // The store reports the asset it could not open.
    return nullptr;
  }
}

}  // namespace crateway
