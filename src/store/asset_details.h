// What the track store needs to know about one kind of stored asset: where its rows live, how
// its files end, how to make an asset of it, and the few row updates the store and the assets
// make (play counts and stored sizes). TrackDetails is the one implementation.
//
// Called by the asset store and the assets, on host threads, download threads and at the
// store's start-up. Implementations take the database lock for each
// statement themselves, so callers must not hold it.
#ifndef CRATEWAY_STORE_ASSET_DETAILS_H
#define CRATEWAY_STORE_ASSET_DETAILS_H

#include <cstdint>
#include <memory>
#include <string>

#include "vocabulary/host_targets.h"

namespace crateway {

class IAsset;

class IAssetDetails {
 public:
  virtual ~IAssetDetails() = default;

  virtual std::string file_extension() const = 0;
  virtual std::string details_table() const = 0;
  virtual std::string cache_table() const = 0;
  virtual std::string locker_table() const = 0;

  // A new asset for the id, owned by the caller; null when it cannot be made.
  virtual std::unique_ptr<IAsset> create_asset(int64_t id) const = 0;

  // Reports the locker entries whose name or artists contain text (ASCII case ignored) to
  // target; false when nothing could be reported but a failure code.
  virtual bool search_locker(const std::string& text, const ResultTarget& target) const = 0;

  virtual void count_play(int64_t id) const = 0;
  virtual void store_size(int64_t id, uint32_t size) const = 0;
  virtual void clear_size(int64_t id) const = 0;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_ASSET_DETAILS_H
