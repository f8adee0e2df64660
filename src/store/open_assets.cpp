// OpenAssets (see open_assets.h), under the store lock; host_reader on host threads without it.
#include "store/open_assets.h"

#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace crateway {
namespace {

// Destroys an asset inside its own mutex. Load callbacks work on the asset under that mutex on
// request threads, so one that ran a moment ago is ordered before the destructors rewrite the
// object, and one that comes later finds its request cancelled by the asset's destructor.
void destroy_in_own_mutex(std::unique_ptr<IAsset> asset) {
  if (!asset) {
    return;
  }
  const std::shared_ptr<os::recursive_mutex> mutex = asset->mutex();
  const os::recursive_mutex::scoped_lock hold(*mutex);
  asset.reset();
}

}  // namespace

IAsset* OpenAssets::get(int64_t id) const {
  const auto entry = assets_.find(id);
  return entry != assets_.end() ? entry->second.get() : nullptr;
}

IAsset* OpenAssets::insert(std::unique_ptr<IAsset> asset) {
  if (!asset) {
    return nullptr;
  }
  const int64_t id = asset->id();
  return assets_.emplace(id, std::move(asset)).first->second.get();
}

std::shared_ptr<AssetReader> OpenAssets::open_reader(IAsset* asset,
                                                     const ReaderNotification& notification) {
  if (full() || !has_asset(asset)) {
    return nullptr;
  }
  std::shared_ptr<AssetReader> reader = asset->open_reader(notification);
  if (reader != nullptr) {
    try {
      const std::unique_lock<std::shared_mutex> table(host_readers_mutex_);
      host_readers_.emplace(reader->handle(), HostReader{asset->id(), reader});
    } catch (const std::bad_alloc&) {
      asset->close_reader(reader.get());
      return nullptr;
    }
  }
  return reader;
}

std::shared_ptr<AssetReader> OpenAssets::host_reader(ReaderHandle handle) const {
  const std::shared_lock<std::shared_mutex> table(host_readers_mutex_);
  const auto entry = host_readers_.find(handle);
  return entry != host_readers_.end() ? entry->second.reader : nullptr;
}

std::vector<std::shared_ptr<AssetReader>> OpenAssets::host_readers() const {
  std::vector<std::shared_ptr<AssetReader>> readers;
  const std::shared_lock<std::shared_mutex> table(host_readers_mutex_);
  readers.reserve(host_readers_.size());
  for (const auto& [handle, entry] : host_readers_) {
    readers.push_back(entry.reader);
  }
  return readers;
}

IAsset* OpenAssets::asset_of(ReaderHandle handle) const {
  const auto entry = host_readers_.find(handle);
  return entry != host_readers_.end() ? get(entry->second.id) : nullptr;
}

bool OpenAssets::close_reader(ReaderHandle handle) {
  const auto entry = host_readers_.find(handle);
  if (entry == host_readers_.end()) {
    return false;
  }
  IAsset* asset = get(entry->second.id);
  const bool closed = asset != nullptr && asset->close_reader(entry->second.reader.get());
  const std::unique_lock<std::shared_mutex> table(host_readers_mutex_);
  host_readers_.erase(entry);
  return closed;
}

size_t OpenAssets::count_readers(int64_t id) const {
  size_t count = 0;
  for (const auto& entry : host_readers_) {
    count += entry.second.id == id ? 1 : 0;
  }
  return count;
}

bool OpenAssets::has_asset(const IAsset* asset) const {
  // Compared by address only: a completion may ask about an asset that is gone.
  for (const auto& entry : assets_) {
    if (entry.second.get() == asset) {
      return asset != nullptr;
    }
  }
  return false;
}

void OpenAssets::remove(IAsset* asset) {
  if (!has_asset(asset)) {
    return;
  }
  const int64_t id = asset->id();
  {
    const std::unique_lock<std::shared_mutex> table(host_readers_mutex_);
    for (auto entry = host_readers_.begin(); entry != host_readers_.end();) {
      entry = entry->second.id == id ? host_readers_.erase(entry) : std::next(entry);
    }
  }
  destroy_in_own_mutex(std::move(assets_.extract(id).mapped()));
}

void OpenAssets::clear() {
  {
    const std::unique_lock<std::shared_mutex> table(host_readers_mutex_);
    host_readers_.clear();
  }
  while (!assets_.empty()) {
    destroy_in_own_mutex(std::move(assets_.extract(assets_.begin()).mapped()));
  }
}

}  // namespace crateway
