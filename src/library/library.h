// The client's library facade: the part of a client that deals with stored tracks and play
// events for the logged-in user. The client creates it at start-up and destroys it at close; a
// login starts it for the user (database, track metadata, track store, play-event threads) and
// a logout stops it, closing all of them, the user's database included.
//
// Thread safety: start, stop and the destructor run on whichever thread completes or ends a
// login, or closes the client, always without the client lock (they wait for threads that take
// it) and with the client's library gate held exclusively; open, close, read and the locker
// operations run on host threads with the gate held shared. started and the user id are
// atomics; the facade has no lock of its own and takes the client lock only around the
// client's list of play records.
#ifndef CRATEWAY_LIBRARY_LIBRARY_H
#define CRATEWAY_LIBRARY_LIBRARY_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "events/play_reporting.h"
#include "library/library_options.h"
#include "os/running_lock.h"
#include "vocabulary/host_targets.h"

namespace crateway {

class AnalyticsThread;
class AssetStore;
class INetworking;
class PlayEventUploadThread;
class PlayEvents;
class TrackDetails;
class UserStorage;

// How many host readers may be open at once. Four decks each hold the playing track and a
// preloaded next one, a released reader stays open for ten seconds, and hosts open previews
// and samplers too: 32 leaves room for all of that with a wide margin.
inline constexpr uint32_t kReaderCapacity = 32;

// How many tracks the offline locker may hold: a DJ's crate for a night without network, with
// plenty of choice beyond what one set plays (about 25 tracks an hour).
inline constexpr uint64_t kLockerCapacity = 1000;

// What the library works with of its client, which outlives it: the client lock (taken only
// around the play records), the play reporting it shares with the client, the texts that go
// into every play event, the table of open tracks, which must forget the client's readers
// when the track store goes away, and the slot, which names the library's threads.
struct LibraryClient {
  os::RunningLock& lock;
  PlayReporting& play;
  std::string device_id;
  std::string client_id;
  std::string client_version;
  std::function<void()> forget_open_tracks;  // may be empty
  int32_t slot = 0;                          // names the temporary files of its play events
};

class Library {
 public:
  // Builds the logger from the options; the user's objects are made by start().
  Library(LibraryOptions options, INetworking& request_layer, LibraryClient client);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Opens the user's library; a library started for another user is stopped first, one
  // started for this user is left as it is. Failures are logged and leave it stopped; false
  // then, true when the library runs for the user.
  bool start(int64_t user_id, const std::string& user_folder);
  // Closes what the start opened; the database makes its closing backup.
  void stop();

  // A reader for the track, or none; refusals are reported through notification.
  ReaderHandle open(int64_t track_id, const ReaderNotification& notification);
  // Closes a host reader and writes its play record; false when nothing was closed.
  bool close(ReaderHandle reader);
  // Reads through a host reader; -1 for a handle that is not an open reader.
  int32_t read(ReaderHandle reader, uint8_t* buffer, int32_t position, int32_t length,
               uint8_t* end_flag);
  void offline_list(const ResultTarget& target);

  // The user's track store, or null while stopped.
  AssetStore* store() const { return started_.load() ? store_.get() : nullptr; }
  bool started() const { return started_.load(); }
  int64_t user_id() const { return user_id_.load(); }
  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

 private:
  void build_for_user(int64_t user_id, const std::string& user_folder);
  void stop_threads_quietly() noexcept;

  const LibraryOptions options_;
  std::shared_ptr<spdlog::logger> logger_;
  INetworking& request_layer_;
  LibraryClient client_;
  std::unique_ptr<UserStorage> storage_;
  std::unique_ptr<PlayEvents> play_events_;
  std::unique_ptr<PlayEventUploadThread> upload_thread_;
  std::unique_ptr<TrackDetails> details_;
  std::unique_ptr<AssetStore> store_;
  std::unique_ptr<AnalyticsThread> analytics_thread_;
  std::atomic<bool> started_{false};
  std::atomic<int64_t> user_id_{0};
};

}  // namespace crateway

#endif  // CRATEWAY_LIBRARY_LIBRARY_H
