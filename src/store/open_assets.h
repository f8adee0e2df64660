// OpenAssets: the assets that the store has open, and which of their readers the host holds,
// by the handles the host knows them by. It owns the assets; destroying one destroys its
// readers. The limit on host readers lives here: it counts the readers of every track together.
//
// Used only by AssetStore, under the store lock, but for host_reader: the host's read path
// looks a handle up without the store lock, so that a read never waits for an open, a close or
// the end of a load. The table of host readers therefore has a small lock of its own, the
// innermost: host_reader takes it shared, every change of the table exclusively (with the store
// lock held), and nothing is called while it is held.
#ifndef CRATEWAY_STORE_OPEN_ASSETS_H
#define CRATEWAY_STORE_OPEN_ASSETS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "store/asset_reader.h"
#include "store/i_asset.h"
#include "vocabulary/host_targets.h"

namespace crateway {

class OpenAssets {
 public:
  explicit OpenAssets(uint64_t reader_capacity) : reader_capacity_(reader_capacity) {}

  bool contains(int64_t id) const { return assets_.count(id) != 0; }
  IAsset* get(int64_t id) const;
  // Keyed by the asset's id; an asset of an id that is already open is dropped in favour of
  // the one there. Returns the stored asset.
  IAsset* insert(std::unique_ptr<IAsset> asset);

  // A new host reader of asset, or null when the host readers are at the capacity, asset is
  // not open, or it makes no reader.
  std::shared_ptr<AssetReader> open_reader(IAsset* asset, const ReaderNotification& notification);
  // The open host reader with this handle, or null. Needs no store lock.
  std::shared_ptr<AssetReader> host_reader(ReaderHandle handle) const;
  // Every open host reader. Needs no store lock.
  std::vector<std::shared_ptr<AssetReader>> host_readers() const;
  // The asset of a host reader, or null.
  IAsset* asset_of(ReaderHandle handle) const;
  // Closes a host reader on its asset; true when it was one and its asset closed it.
  bool close_reader(ReaderHandle handle);
  size_t count_readers(int64_t id) const;

  bool has_asset(const IAsset* asset) const;
  // Destroys asset, forgetting its host readers.
  void remove(IAsset* asset);
  // Destroys every asset.
  void clear();

  bool full() const { return host_readers_.size() >= reader_capacity_; }
  size_t open_count() const { return assets_.size(); }

 private:
  struct HostReader {
    int64_t id;
    std::shared_ptr<AssetReader> reader;
  };

  const uint64_t reader_capacity_;
  std::unordered_map<int64_t, std::unique_ptr<IAsset>> assets_;
  mutable std::shared_mutex host_readers_mutex_;
  std::unordered_map<ReaderHandle, HostReader> host_readers_;  // changed under both locks
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_OPEN_ASSETS_H
