// User folders full of stored tracks: see stored_user_folder.h.
#include "support/stored_user_folder.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "db/library_database.h"
#include "support/quiet_logger.h"

namespace crateway::bench {

// Fills a user folder by writing rows and files directly, and keeps one folder per track count for
// the process. The first call for a count builds it; later calls return the same folder and do not
// look at their tracks argument. The static map owns the folders, so the returned reference stays
// valid until exit.
const StoredUserFolder& StoredUserFolder::with(int count, const StoredTracks& tracks) {
  static std::map<int, std::unique_ptr<StoredUserFolder>> folders;
  std::unique_ptr<StoredUserFolder>& folder = folders[count];
  if (!folder) {
    folder = std::make_unique<StoredUserFolder>(count, tracks);
  }
  return *folder;
}

StoredUserFolder::StoredUserFolder(int count, const StoredTracks& tracks) : count_(count) {
  std::filesystem::create_directories(tracks_folder());
  LibraryDatabase database(quiet_logger(), database_path(), "", kDatabaseSizeLimit);
  SQLite::Database& connection = database.connection();
  // One transaction for all the rows, as a commit for each insert would make large folders slow to
  // build. An exception before commit() rolls everything back.
  SQLite::Transaction transaction(connection);
  SQLite::Statement row(connection,
                        "INSERT INTO tracks (id,name,artists,num_plays,length_ms,stream_quality,"
                        "bpm,key,album_artwork,release_name,genre,date_added,json,size) VALUES "
                        "(?,?,?,0,384000,'.128k.aac',124,'A Minor',?,?,'House',1700000000,?,?)");
  SQLite::Statement cached(connection, "INSERT INTO track_cache VALUES (?)");
  SQLite::Statement locker(connection, "INSERT INTO track_locker VALUES (?)");
  const std::string audio(tracks.with_files ? tracks.size : 0, 'a');
  for (int64_t id = 1; id <= count; ++id) {
    // SQLite refuses new bindings on a statement that has run until it is reset.
    row.reset();
    row.bind(1, id);
    row.bind(2, fmt::format("Track {} (Extended Mix)", id));
    // For id 1000 this is "Artist 3,Featured 9".
    row.bind(3, fmt::format("Artist {},Featured {}", id % 997, id % 991));
    row.bind(4, fmt::format("https://images.example/{}/500x500.jpg", id / 10));
    row.bind(5, fmt::format("Release {}", id / 10));
    row.bind(6, tracks.json(id));
    row.bind(7, tracks.size);
    row.exec();
    // With 25 tracks, ids 1 to 20 go to the cache and 21 to 25 to the locker.
    SQLite::Statement& entry = id <= kCachedTracks ? cached : locker;
    entry.reset();
    entry.bind(1, id);
    entry.exec();
    if (tracks.with_files) {
      std::ofstream(fmt::format("{}/{}.trk", tracks_folder(), id), std::ios::binary) << audio;
    }
  }
  transaction.commit();
}

}  // namespace crateway::bench
