// TrackStoreProbe: looks at a user's track store from outside the library, the way an engineer
// would after a fault: the track files, the size column that marks a file as stored, the id
// tables and SQLite's own integrity check. Opens the database read-only for each question, so
// it may run while the library has it open (or after the process that had it was killed).
#ifndef CRATEWAY_TESTS_RELIABILITY_TRACK_STORE_PROBE_H
#define CRATEWAY_TESTS_RELIABILITY_TRACK_STORE_PROBE_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace crateway::testing {

class TrackStoreProbe {
 public:
  TrackStoreProbe(const std::string& data_folder, int64_t user_id);

  std::string database_path() const;
  std::string track_path(int64_t track_id) const;
  // The file's size, or nothing when there is no file.
  std::optional<int64_t> file_size(int64_t track_id) const;
  // The "size" column of the track's row; nothing when the row is missing or the size is NULL.
  std::optional<int64_t> stored_size(int64_t track_id) const;
  bool in_locker(int64_t track_id) const;
  std::set<int64_t> locker_tracks() const;
  // Whether SQLite's rollback journal holds an unfinished write (a hot journal).
  bool has_hot_journal() const;
  // "ok" when the database is whole, else SQLite's first complaint (or the open error).
  std::string integrity() const;
  // Track files present in the tracks folder, by id.
  std::set<int64_t> track_files() const;

  // A file that is stored holds exactly the track's bytes padded to whole 1024-byte blocks;
  // a file that is not stored must not exist once nothing has the track open.
  // Returns "" when every file of the folder follows that rule, else what broke it.
  std::string files_complete_or_gone() const;

 private:
  std::string user_folder_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_RELIABILITY_TRACK_STORE_PROBE_H
