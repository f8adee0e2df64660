// The user's database at start-up and under the row updates that every open and every finished
// download make. Each user folder holds a current-schema database in which every track has its
// row (with a track JSON of the service's usual size) and a cache or locker entry; 20 tracks
// are cached, as the default cache holds, and the rest are in the locker.
#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "db/library_database.h"
#include "os/files.h"
#include "store/track_details.h"
#include "support/quiet_logger.h"
#include "support/stored_user_folder.h"

namespace crateway {
namespace {

using bench::quiet_logger;
using bench::StoredUserFolder;

constexpr uint64_t kSizeLimit = StoredUserFolder::kDatabaseSizeLimit;

std::string track_json(int64_t id) {
  return fmt::format(
      R"j({{"id":{0},"name":"Track {0} (Extended Mix)","mix_name":"Extended Mix","length_ms":)j"
      R"j(384000,"bpm":124,"key":{{"id":8,"name":"A Minor"}},"genre":{{"id":5,"name":"House",)j"
      R"j("slug":"house"}},"artists":[{{"id":{1},"name":"Artist {1}","slug":"artist-{1}"}},)j"
      R"j({{"id":{2},"name":"Featured {2}","slug":"featured-{2}"}}],"release":{{"id":{3},)j"
      R"j("name":"Release {3}","image":{{"id":{3},"uri":"https://images.example/{3}/500x500.jpg",)j"
      R"j("dynamic_uri":"https://images.example/{3}/{{w}}x{{h}}.jpg"}}}},"label":{{"id":{4},)j"
      R"j("name":"Label {4}"}},"isrc":"GB-XXX-24-{0:05}","publish_date":"2024-03-01",)j"
      R"j("stream_quality":".128k.aac","sample_url":"https://samples.example/{0}.mp3",)j"
      R"j("sample_start_ms":96000,"sample_end_ms":216000}})j",
      id, id % 997, id % 991, id / 10, id % 97);
}

// Every track has a row of the service's usual size and a stored size, and no file.
const StoredUserFolder& user_with(int tracks) {
  return StoredUserFolder::with(tracks, {track_json, 9216000, false});
}

// Construction only: a current database within its size limit, as at every login. The backup
// path is empty so that the closing backup, which is not part of the start-up, costs nothing
// between the timed constructions.
void BM_DatabaseStartUp(benchmark::State& state) {
  const StoredUserFolder& user = user_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto database =
        std::make_unique<LibraryDatabase>(quiet_logger(), user.database_path(), "", kSizeLimit);
    benchmark::DoNotOptimize(database.get());
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  state.counters["tracks"] = static_cast<double>(state.range(0));
  state.counters["file_bytes"] = static_cast<double>(os::file_size(user.database_path()));
}
BENCHMARK(BM_DatabaseStartUp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CountPlay(benchmark::State& state) {
  const StoredUserFolder& user = user_with(static_cast<int>(state.range(0)));
  LibraryDatabase database(quiet_logger(), user.database_path(), "", kSizeLimit);
  const TrackDetails details(user.tracks_folder(), quiet_logger(), database);
  int64_t id = 0;
  for (auto _ : state) {
    details.count_play(id % state.range(0) + 1);
    ++id;
  }
}
BENCHMARK(BM_CountPlay)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_StoreSize(benchmark::State& state) {
  const StoredUserFolder& user = user_with(static_cast<int>(state.range(0)));
  LibraryDatabase database(quiet_logger(), user.database_path(), "", kSizeLimit);
  const TrackDetails details(user.tracks_folder(), quiet_logger(), database);
  // A size never stored before on each call: SQLite skips rewriting a row whose new content
  // equals the old one, which would leave nothing to commit.
  static uint32_t calls = 0;
  for (auto _ : state) {
    details.store_size(calls % state.range(0) + 1, 9216000 + calls);
    ++calls;
  }
}
BENCHMARK(BM_StoreSize)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace crateway

BENCHMARK_MAIN();
