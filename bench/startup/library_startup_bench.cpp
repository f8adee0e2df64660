// Start-up of a user's library over a folder with many stored tracks: the user database opening
// (schema check, size limit) and the asset store's start-up sync, which lists the tracks folder
// and brings files, id tables and track rows into agreement. Each user folder holds a
// current-schema database in which every track has its row with its stored size, a cache entry
// (the first 20) or a locker entry (the rest), and its small .trk file of that size, so the
// sync finds everything in order and changes nothing between the timed constructions.
//
// Single-threaded: the folders are built once per track count, outside the timer.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include "library/db/library_database.h"
#include "net/networking.h"
#include "os/files.h"
#include "store/asset_store.h"
#include "store/track_details.h"

namespace crateway {
namespace {

constexpr uint64_t kSizeLimit = 52428800;
constexpr int kCachedTracks = 20;
constexpr uint32_t kTrackFileBytes = 1024;

std::shared_ptr<spdlog::logger> quiet_logger() {
  static const auto logger = std::make_shared<spdlog::logger>(
      "startup-bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  return logger;
}

class StoredLibrary {
 public:
  explicit StoredLibrary(int tracks) : tracks_(tracks) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "crateway-startup-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    std::filesystem::create_directories(tracks_folder());
    LibraryDatabase database(quiet_logger(), database_path(), "", kSizeLimit);
    SQLite::Database& connection = database.connection();
    SQLite::Transaction transaction(connection);
    SQLite::Statement row(connection,
                          "INSERT INTO tracks (id,name,artists,num_plays,length_ms,stream_quality,"
                          "bpm,key,album_artwork,release_name,genre,date_added,json,size) VALUES "
                          "(?,?,?,0,384000,'.128k.aac',124,'A Minor',?,?,'House',1700000000,?,?)");
    SQLite::Statement cached(connection, "INSERT INTO track_cache VALUES (?)");
    SQLite::Statement locker(connection, "INSERT INTO track_locker VALUES (?)");
    const std::string audio(kTrackFileBytes, 'a');
    for (int64_t id = 1; id <= tracks; ++id) {
      row.reset();
      row.bind(1, id);
      row.bind(2, fmt::format("Track {} (Extended Mix)", id));
      row.bind(3, fmt::format("Artist {},Featured {}", id % 997, id % 991));
      row.bind(4, fmt::format("https://images.example/{}/500x500.jpg", id / 10));
      row.bind(5, fmt::format("Release {}", id / 10));
      row.bind(6, fmt::format(R"({{"id":{},"name":"Track {}","length_ms":384000}})", id, id));
      row.bind(7, kTrackFileBytes);
      row.exec();
      SQLite::Statement& entry = id <= kCachedTracks ? cached : locker;
      entry.reset();
      entry.bind(1, id);
      entry.exec();
      std::ofstream(fmt::format("{}/{}.trk", tracks_folder(), id), std::ios::binary) << audio;
    }
    transaction.commit();
  }
  ~StoredLibrary() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  StoredLibrary(const StoredLibrary&) = delete;
  StoredLibrary& operator=(const StoredLibrary&) = delete;

  int tracks() const { return tracks_; }
  std::string database_path() const { return folder_ + "/sqlite3.db"; }
  std::string tracks_folder() const { return folder_ + "/tr"; }
  size_t file_count() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tracks_folder())) {
      count += entry.path().extension() == ".trk" ? 1 : 0;
    }
    return count;
  }

 private:
  int tracks_;
  std::string folder_;
};

StoredLibrary& library_with(int tracks) {
  static std::map<int, std::unique_ptr<StoredLibrary>> libraries;
  std::unique_ptr<StoredLibrary>& library = libraries[tracks];
  if (!library) {
    library = std::make_unique<StoredLibrary>(tracks);
  }
  return *library;
}

// The request layer is never used: every stored track is complete, so no download restarts.
networking& idle_network() {
  static networking network("https://127.0.0.1:9/v4", "");
  return network;
}

void BM_LibraryStartUp(benchmark::State& state) {
  StoredLibrary& library = library_with(static_cast<int>(state.range(0)));
  const uint64_t tracks = static_cast<uint64_t>(library.tracks());
  for (auto _ : state) {
    auto database =
        std::make_unique<LibraryDatabase>(quiet_logger(), library.database_path(), "", kSizeLimit);
    auto details =
        std::make_unique<TrackDetails>(library.tracks_folder(), quiet_logger(), *database);
    auto store = std::make_unique<AssetStore>(quiet_logger(), idle_network(), *database,
                                              library.tracks_folder(), details->file_extension(),
                                              "bench-device", kCachedTracks, 32, tracks, *details);
    benchmark::DoNotOptimize(store.get());
    state.PauseTiming();
    store.reset();
    details.reset();
    database.reset();
    state.ResumeTiming();
  }
  if (library.file_count() != tracks) {
    state.SkipWithError("the start-up sync removed stored tracks");
  }
  state.counters["tracks"] = static_cast<double>(tracks);
}
BENCHMARK(BM_LibraryStartUp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace crateway

BENCHMARK_MAIN();
