// StoreFixture (see store_fixture.h).
#include "store_fixture.h"

#include <chrono>
#include <thread>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "os/files.h"

namespace crateway::testing {

// Builds bottom up: details_ takes a reference to the database, so the database comes first. No
// store is made here, which leaves each test free to choose its clock and limits before calling
// make_store().
void StoreFixture::SetUp() {
  LiveServiceTest::SetUp();
  database_ = std::make_unique<LibraryDatabase>(log_.logger(), data_.file("sqlite3.db"),
                                                data_.file("backup.db"), 52428800);
  details_ = std::make_unique<TrackDetails>(data_.file("tr"), log_.logger(), *database_);
  network_ = std::make_unique<networking>(service().base_url(), service().ca_file());
  log_in_as(devservice::kDefaultUserId);
}

// The store goes first because it was built on network_, database_ and details_. The driven clock
// goes last, so it is still installed while the store and the service shut down.
void StoreFixture::TearDown() {
  store_.reset();
  LiveServiceTest::TearDown();
  clock_.reset();
}

bool StoreFixture::drive_until(const std::function<bool()>& done, uint64_t step_ms) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    // The deadline runs on real time, since driven time moves only when a thread sleeps on it.
    // done() is tested first on each pass, so a condition met late still counts.
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    // Time moves only for the threads that wait for it: a transfer that takes real time
    // never sees driven seconds pass without its bytes (the load's stall rule would count them).
    if (clock().sleepers() > 0) {
      clock().advance(step_ms);
      clock().settle(0, std::chrono::milliseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void StoreFixture::make_store(StoreLimits limits) {
  // Without this reset the old store would live until the assignment, and two stores would briefly
  // share one folder and database.
  store_.reset();
  store_ = std::make_unique<AssetStore>(
      log_.logger(), *network_, *database_, data_.file("tr"), details_->file_extension(), kDeviceId,
      limits.cache_capacity, limits.reader_capacity, limits.locker_capacity, *details_);
}

void StoreFixture::log_in_as(int64_t user_id) {
  network_->set_authorization("Bearer " + service().issue_tokens(user_id).access_token);
}

std::shared_ptr<AssetReader> StoreFixture::open_complete(int64_t id) {
  // Taken before open(), so that an end reported before open() returns is still found by the wait
  // below.
  const size_t seen = events_.size();
  std::shared_ptr<AssetReader> reader = store().open(id, events_.notification(id));
  if (reader == nullptr) {
    return nullptr;
  }
  const ReaderHandle handle = reader->handle();
  // Code 1 is progress and any other code ends the load, with 0 as success. Matching the handle
  // keeps out events of other readers on the same track.
  const auto end = events_.wait_for(
      [handle](const TrackEvent& event) { return event.reader == handle && event.code != 1; },
      seen);
  return end && end->code == 0 ? reader : nullptr;
}

// A failed ASSERT returns from this helper only; the calling test runs on unless it checks for
// fatal failures.
void StoreFixture::store_track(int64_t id) {
  const std::shared_ptr<AssetReader> reader = open_complete(id);
  ASSERT_NE(reader, nullptr) << "track " << id << " did not load";
  ASSERT_TRUE(store().close(reader->handle()));
}

::testing::AssertionResult StoreFixture::same_bytes(const std::string& actual,
                                                    const std::string& expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  // When one string is a prefix of the other, the offset is the shorter length: "abc" against
  // "abcd" reports 3.
  size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) {
    ++first;
  }
  return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", differing from offset " << first;
}

std::string StoreFixture::read_all(AssetReader& reader, int32_t position, int32_t length) {
  std::string bytes(static_cast<size_t>(length), '\0');
  int32_t done = 0;
  // A read may give less than asked. With length 10000 and a first read of 4096, the next asks for
  // 5904 bytes at position + 4096.
  while (done < length) {
    uint8_t end_flag = 0;
    const int32_t got = reader.read(reinterpret_cast<uint8_t*>(bytes.data()) + done,
                                    position + done, length - done, &end_flag);
    if (got <= 0) {
      return "";
    }
    done += got;
  }
  return bytes;
}

std::string StoreFixture::track_path(int64_t id) const {
  return fmt::format("{}/{}.trk", data_.file("tr"), id);
}

bool StoreFixture::file_exists(int64_t id) const {
  return os::is_regular_file(track_path(id));
}

std::string StoreFixture::value_of(const std::string& sql) {
  // Declared before the statement, so the lock is released only after the statement is finalized.
  // The caller must not already hold it.
  const std::lock_guard<std::mutex> hold(database_->lock());
  SQLite::Statement query(database_->connection(), sql);
  if (!query.executeStep()) {
    return "";
  }
  return query.getColumn(0).isNull() ? "NULL" : query.getColumn(0).getString();
}

void StoreFixture::exec(const std::string& sql) {
  const std::lock_guard<std::mutex> hold(database_->lock());
  database_->connection().exec(sql);
}

std::string StoreFixture::size_of(int64_t id) {
  return value_of(fmt::format("SELECT size FROM tracks WHERE id = {}", id));
}

int64_t StoreFixture::plays_of(int64_t id) {
  // No row and a null count both become -1, which keeps them apart from a stored 0.
  const std::string plays = value_of(fmt::format("SELECT num_plays FROM tracks WHERE id = {}", id));
  return plays.empty() || plays == "NULL" ? -1 : std::stoll(plays);
}

bool StoreFixture::in_table(const std::string& table, int64_t id) {
  return !value_of(fmt::format("SELECT id FROM {} WHERE id = {}", table, id)).empty();
}

}  // namespace crateway::testing
