// Start-up of a user's library over a folder with many stored tracks: the user database opening
// (schema check, size limit) and the asset store's start-up sync, which lists the tracks folder
// and brings files, id tables and track rows into agreement. Each user folder holds a
// current-schema database in which every track has its row with its stored size, a cache entry
// (the first 20) or a locker entry (the rest), and its small .trk file of that size, so the
// sync finds everything in order and changes nothing between the timed constructions.
//
// Single-threaded: the folders are built once per track count, outside the timer.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "db/library_database.h"
#include "net/networking.h"
#include "os/files.h"
#include "store/asset_store.h"
#include "store/track_details.h"
#include "support/quiet_logger.h"
#include "support/stored_user_folder.h"

namespace crateway {
namespace {

using bench::quiet_logger;
using bench::StoredUserFolder;

constexpr uint32_t kTrackFileBytes = 1024;

// Every track has a short row and its small file, complete and of the stored size.
const StoredUserFolder& library_with(int tracks) {
  return StoredUserFolder::with(
      tracks, {[](int64_t id) {
                 return fmt::format(R"({{"id":{},"name":"Track {}","length_ms":384000}})", id, id);
               },
               kTrackFileBytes, true});
}

// The .trk files in the folder.
size_t file_count(const StoredUserFolder& library) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(library.tracks_folder())) {
    count += entry.path().extension() == ".trk" ? 1 : 0;
  }
  return count;
}

// The request layer is never used: every stored track is complete, so no download restarts.
networking& idle_network() {
  static networking network("https://127.0.0.1:9/v4", "");
  return network;
}

void BM_LibraryStartUp(benchmark::State& state) {
  const StoredUserFolder& library = library_with(static_cast<int>(state.range(0)));
  const uint64_t tracks = static_cast<uint64_t>(library.count());
  for (auto _ : state) {
    auto database = std::make_unique<LibraryDatabase>(quiet_logger(), library.database_path(), "",
                                                      StoredUserFolder::kDatabaseSizeLimit);
    auto details =
        std::make_unique<TrackDetails>(library.tracks_folder(), quiet_logger(), *database);
    auto store = std::make_unique<AssetStore>(quiet_logger(), idle_network(), *database,
                                              library.tracks_folder(), details->file_extension(),
                                              "bench-device", StoredUserFolder::kCachedTracks, 32,
                                              tracks, *details);
    benchmark::DoNotOptimize(store.get());
    state.PauseTiming();
    store.reset();
    details.reset();
    database.reset();
    state.ResumeTiming();
  }
  if (file_count(library) != tracks) {
    state.SkipWithError("the start-up sync removed stored tracks");
  }
  state.counters["tracks"] = static_cast<double>(tracks);
}
BENCHMARK(BM_LibraryStartUp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace crateway

BENCHMARK_MAIN();
