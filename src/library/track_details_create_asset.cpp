// TrackDetails::create_asset, kept apart so that the track store can supply the asset it makes.
// Called by the asset store under its lock, on host threads and at the store's start-up.
#include <stdexcept>

#include "library/track_details.h"

namespace crateway {

// The track store supplies the asset and replaces this file. Until then IAsset is only
// declared, and even a null std::unique_ptr<IAsset> cannot be returned from here (its
// destructor needs the complete type), so the call fails with an exception instead.
std::unique_ptr<IAsset> TrackDetails::create_asset(int64_t /*id*/) const {
  throw std::logic_error("Track assets come with the track store.");
}

}  // namespace crateway
