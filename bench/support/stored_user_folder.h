// StoredUserFolder: a user folder under the temporary folder as a long use leaves it: a
// current-schema database in which every track 1..count has its row and a cache entry (the
// first kCachedTracks, as many as the default cache holds) or a locker entry (the rest), and,
// when asked, each track's file of its stored size. For the benchmarks of a user's start-up and
// of the row updates; built once per track count on the benchmark's thread, outside the timer,
// and removed at exit.
#ifndef CRATEWAY_BENCH_SUPPORT_STORED_USER_FOLDER_H
#define CRATEWAY_BENCH_SUPPORT_STORED_USER_FOLDER_H

#include <cstdint>
#include <functional>
#include <string>

#include "host_harness/temp_folder.h"

namespace crateway::bench {

// What each stored track's row holds.
struct StoredTracks {
  std::function<std::string(int64_t id)> json;  // the track JSON of the row
  uint32_t size = 0;                            // the stored size of the row
  bool with_files = false;                      // a .trk file of that size beside each row
};

class StoredUserFolder {
 public:
  static constexpr uint64_t kDatabaseSizeLimit = 52428800;
  static constexpr int kCachedTracks = 20;

  // The folder with `count` tracks for this process, made on first use. Every call of one
  // process describes its tracks the same way.
  static const StoredUserFolder& with(int count, const StoredTracks& tracks);

  StoredUserFolder(int count, const StoredTracks& tracks);
  StoredUserFolder(const StoredUserFolder&) = delete;
  StoredUserFolder& operator=(const StoredUserFolder&) = delete;

  int count() const { return count_; }
  std::string database_path() const { return folder_.file("sqlite3.db"); }
  std::string tracks_folder() const { return folder_.file("tr"); }

 private:
  harness::TempFolder folder_{"crateway-bench-user"};
  int count_;
};

}  // namespace crateway::bench

#endif  // CRATEWAY_BENCH_SUPPORT_STORED_USER_FOLDER_H
