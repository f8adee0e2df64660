// The library facade (see library.h): start and stop with the library gate held exclusively and
// the client lock released, track operations on host threads with the gate held shared.
#include "library/library.h"

#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include "db/size_back_fill.h"
#include "events/analytics_thread.h"
#include "events/play_event_upload_thread.h"
#include "events/play_events.h"
#include "events/track_play_event.h"
#include "library/offline_list.h"
#include "library/user_storage.h"
#include "os/logging.h"
#include "os/thread.h"
#include "store/asset_reader.h"
#include "store/asset_store.h"
#include "store/track_details.h"
#include "vocabulary/load_status.h"
#include "vocabulary/result_codes.h"

namespace crateway {

// Builds one user's set of library objects, takes it down again, and forwards the host's track
// operations to it. The objects refer to each other, so they are built from the storage upwards
// and the threads are stopped before what they use is destroyed. The started flag guards the whole
// set: it is raised after a complete build, and open, close, read and the offline list check it
// before touching an object. A play record begins in open, waits in the client's list under its
// reader's handle, and is written as an event by close or, for readers still open, by the
// destructor.
Library::Library(LibraryOptions options, INetworking& request_layer, LibraryClient client)
    : options_(std::move(options)),
      logger_(os::library_logger(options_.log)),
      request_layer_(request_layer),
      client_(std::move(client)) {}

Library::~Library() {
  if (started_.load()) {
    try {
      // Both threads stop before the records are collected, so the list is drained and written out
      // with neither of them still running.
      analytics_thread_->stop();
      if (upload_thread_) {
        upload_thread_->stop();
      }
    } catch (const std::exception& error) {
      logger_->warn("Exception occured during logout: {}", error.what());
    }
    // Readers still open at close leave their play records: they become events now.
    std::list<std::unique_ptr<TrackPlayEvent>> records;
    {
      const os::RunningHold lock(client_.lock.mutex);
      // The swap empties the shared list in one step, so the client lock is not held while the
      // events are written.
      records.swap(client_.play.records);
    }
    for (auto& record : records) {
      play_events_->write(std::move(record));
    }
  }
  // Users go before what they refer to: the analytics thread and the store before the details, the
  // upload thread before the play events, and the storage with its database last. After a stop
  // most of these are already null, and resetting them again does nothing.
  analytics_thread_.reset();
  store_.reset();
  details_.reset();
  upload_thread_.reset();
  play_events_.reset();
  storage_.reset();
}

bool Library::start(int64_t user_id, const std::string& user_folder) {
  if (user_id_.load() != user_id) {
    stop();
  }
  if (started_.load()) {
    return true;
  }
  try {
    build_for_user(user_id, user_folder);
  } catch (const std::exception& error) {
    logger_->critical("Error initializing user: {}", error.what());
    started_.store(false);
    stop_threads_quietly();
    return false;
  }
  started_.store(true);
  user_id_.store(user_id);
  return true;
}

void Library::build_for_user(int64_t user_id, const std::string& user_folder) {
  // Left over from a failed start, the previous storage makes its closing backup first.
  storage_.reset();
  storage_ =
      std::make_unique<UserStorage>(logger_, user_id, user_folder, options_.database_size_limit);
  LibraryDatabase& database = storage_->database();
  const std::string tracks_folder = user_folder + "/tr";

  details_ = std::make_unique<TrackDetails>(tracks_folder, logger_, database);
  if (database.was_migrated_to(2)) {
    logger_->debug("Adding size attribute to existing tracks");
    back_fill_sizes(database.connection(), *logger_, tracks_folder);
  }
  store_ = std::make_unique<AssetStore>(
      logger_, request_layer_, database, tracks_folder, details_->file_extension(),
      client_.device_id, options_.cache_capacity, kReaderCapacity, kLockerCapacity, *details_);
  analytics_thread_ = std::make_unique<AnalyticsThread>(logger_, details_->rows(), client_.lock,
                                                        client_.play, options_.analytics_sleep_ms);
  play_events_ = std::make_unique<PlayEvents>(logger_, user_folder + "/ev", client_.slot);
  if (options_.upload_events) {
    upload_thread_ = std::make_unique<PlayEventUploadThread>(*play_events_, request_layer_,
                                                             options_.upload_sleep_ms);
  }
  if (upload_thread_) {
    upload_thread_->start(os::thread_name(client_.slot, "upload"));
  }
  analytics_thread_->start(os::thread_name(client_.slot, "analytics"));
}

// After a failed start, a thread that did start must not outlive its object.
void Library::stop_threads_quietly() noexcept {
  for (IThread* thread : {static_cast<IThread*>(upload_thread_.get()),
                          static_cast<IThread*>(analytics_thread_.get())}) {
    // The try block sits inside the loop so that an exception from one thread's stop does not skip
    // the other. A pointer is null when uploads are off or the build failed before making that
    // thread.
    try {
      if (thread != nullptr) {
        thread->stop();
      }
    } catch (const std::exception&) {
      // Never started: nothing to stop.
    }
  }
}

void Library::stop() {
  if (!started_.load()) {
    return;
  }
  started_.store(false);
  user_id_.store(0);
  // The store's readers go with it: the host's handles of them must not outlive it in the
  // table of open tracks.
  if (client_.forget_open_tracks) {
    client_.forget_open_tracks();
  }
  try {
    if (upload_thread_) {
      upload_thread_->stop();
      upload_thread_.reset();
    }
    play_events_.reset();
    analytics_thread_->stop();
    analytics_thread_.reset();
    store_.reset();
    details_.reset();
    // Nothing of the user's is open after a logout; the next start opens the database again.
    storage_.reset();
  } catch (const std::exception& error) {
    logger_->warn("Exception occured during logout: {}", error.what());
  }
}

ReaderHandle Library::open(int64_t track_id, const ReaderNotification& notification) {
  if (!started_.load()) {
    notification.notify(load::status::login_required, -1, -1, ReaderHandle::none);
    return ReaderHandle::none;
  }
  auto record = std::make_unique<TrackPlayEvent>();
  record->track_id = track_id;
  record->offline = false;
  record->device_id = client_.device_id;
  record->client_id = client_.client_id;
  record->client_version = client_.client_version;
  // The list entry is made before any reader exists, so that joining the client's list under
  // the client lock cannot fail.
  std::list<std::unique_ptr<TrackPlayEvent>> entry;
  entry.push_back(std::move(record));

  const std::shared_ptr<AssetReader> opened = store_->open(track_id, notification);
  const ReaderHandle reader = opened ? opened->handle() : ReaderHandle::none;
  const std::optional<os::RunningHold> lock = os::lock_if_running(client_.lock);
  if (!lock) {
    return ReaderHandle::none;
  }
  // The handle is set before the record joins the list, because close looks the record up by it.
  // splice moves the existing node without allocating. After a refused open the record stays in
  // entry and is destroyed on return.
  if (reader != ReaderHandle::none) {
    entry.front()->reader = reader;
    client_.play.records.splice(client_.play.records.end(), entry);
  }
  return reader;
}

bool Library::close(ReaderHandle reader) {
  if (!started_.load()) {
    return false;
  }
  if (!store_->close(reader)) {
    return false;
  }
  // The result speaks for the reader alone: it is true even when there is no record, or when the
  // client lock is not granted and no event is written.
  std::unique_ptr<TrackPlayEvent> record = analytics_thread_->take_record(reader);
  if (record) {
    if (const std::optional<os::RunningHold> lock = os::lock_if_running(client_.lock)) {
      play_events_->write(std::move(record));
    }
  }
  return true;
}

int32_t Library::read(ReaderHandle reader, uint8_t* buffer, int32_t position, int32_t length,
                      uint8_t* end_flag) {
  // The shared pointer keeps the reader object alive until the read returns, even if another host
  // thread closes the handle meanwhile.
  const std::shared_ptr<AssetReader> open = started_.load() ? store_->host_reader(reader) : nullptr;
  return open ? open->read(buffer, position, length, end_flag) : -1;
}

void Library::offline_list(const ResultTarget& target) {
  if (!started_.load()) {
    report_offline_list_unavailable(target);
    return;
  }
  report_offline_list(storage_->database(), *details_, target);
}

}  // namespace crateway
