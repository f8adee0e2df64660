// The user's database at start-up and under the row updates that every open and every finished
// download make. Each user folder holds a current-schema database in which every track has its
// row (with a track JSON of the service's usual size) and a cache or locker entry; 20 tracks
// are cached, as the default cache holds, and the rest are in the locker.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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
#include "os/files.h"
#include "store/track_details.h"

namespace crateway {
namespace {

constexpr uint64_t kSizeLimit = 52428800;
constexpr int kCachedTracks = 20;

std::shared_ptr<spdlog::logger> quiet_logger() {
  static const auto logger = std::make_shared<spdlog::logger>(
      "database-bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  return logger;
}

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

// A user folder under the temporary folder, removed at exit.
class BenchUser {
 public:
  explicit BenchUser(int tracks) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "crateway-database-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    LibraryDatabase database(quiet_logger(), database_path(), "", kSizeLimit);
    SQLite::Database& connection = database.connection();
    SQLite::Transaction transaction(connection);
    SQLite::Statement row(connection,
                          "INSERT INTO tracks (id,name,artists,num_plays,length_ms,stream_quality,"
                          "bpm,key,album_artwork,release_name,genre,date_added,json,size) VALUES "
                          "(?,?,?,0,384000,'.128k.aac',124,'A Minor',?,?,'House',1700000000,?,?)");
    SQLite::Statement cached(connection, "INSERT INTO track_cache VALUES (?)");
    SQLite::Statement locker(connection, "INSERT INTO track_locker VALUES (?)");
    for (int64_t id = 1; id <= tracks; ++id) {
      row.reset();
      row.bind(1, id);
      row.bind(2, fmt::format("Track {} (Extended Mix)", id));
      row.bind(3, fmt::format("Artist {},Featured {}", id % 997, id % 991));
      row.bind(4, fmt::format("https://images.example/{}/500x500.jpg", id / 10));
      row.bind(5, fmt::format("Release {}", id / 10));
      row.bind(6, track_json(id));
      row.bind(7, uint32_t{9216000});
      row.exec();
      SQLite::Statement& entry = id <= kCachedTracks ? cached : locker;
      entry.reset();
      entry.bind(1, id);
      entry.exec();
    }
    transaction.commit();
  }

  ~BenchUser() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string database_path() const { return folder_ + "/sqlite3.db"; }
  std::string tracks_folder() const { return folder_ + "/tr"; }

 private:
  std::string folder_;
};

BenchUser& user_with(int tracks) {
  static std::map<int, std::unique_ptr<BenchUser>> users;
  std::unique_ptr<BenchUser>& user = users[tracks];
  if (!user) {
    user = std::make_unique<BenchUser>(tracks);
  }
  return *user;
}

// Construction only: a current database within its size limit, as at every login. The backup
// path is empty so that the closing backup, which is not part of the start-up, costs nothing
// between the timed constructions.
void BM_DatabaseStartUp(benchmark::State& state) {
  const BenchUser& user = user_with(static_cast<int>(state.range(0)));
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
  const BenchUser& user = user_with(static_cast<int>(state.range(0)));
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
  const BenchUser& user = user_with(static_cast<int>(state.range(0)));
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
