// StoreFixture: the reference service running in-process over TLS (one per test suite), and for
// each test the data folder as a user folder with a real database, the track details over it, a
// request layer that holds a bearer token of the test's user, and the asset store built on them.
#ifndef CRATEWAY_TESTS_STORE_STORE_FIXTURE_H
#define CRATEWAY_TESTS_STORE_STORE_FIXTURE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/library_database.h"
#include "devservice/dev_service.h"
#include "net/networking.h"
#include "store/asset_reader.h"
#include "store/asset_store.h"
#include "store/track_details.h"
#include "support/live_service_test.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "track_events.h"

namespace crateway::testing {

struct StoreLimits {
  uint64_t cache_capacity = 20;
  uint64_t reader_capacity = 16;
  uint64_t locker_capacity = 20;
};

class StoreFixture : public LiveServiceTest {
 public:
  static constexpr const char* kDeviceId = "store-test-device";
  // Catalogue tracks of a few hundred kilobytes to a few megabytes.
  static constexpr int64_t kTrack = devservice::kFirstCatalogTrack;

 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds (or rebuilds, after destroying the previous one) the store over the user folder.
  void make_store(StoreLimits limits = {});
  void drop_store() { store_.reset(); }
  AssetStore& store() { return *store_; }

  // Gives the request layer the bearer of another user of the service.
  void log_in_as(int64_t user_id);

  // Puts the process on a driven clock for the rest of the test (call before make_store): the
  // pauses before a download resumes then wait for clock() instead of real time.
  void drive_clock() { clock_.emplace(); }
  ManualClock& clock() { return **clock_; }
  // Moves the driven clock on in steps of step_ms while a thread sleeps on it, giving request
  // threads a moment of real time after each, until done() holds; false when it does not
  // within 30 s of real time.
  bool drive_until(const std::function<bool()>& done, uint64_t step_ms = 100);

  // Opens a track and waits for the end of its load; the reader, or null when it failed.
  std::shared_ptr<AssetReader> open_complete(int64_t id);
  // Opens a track, waits for its load to end and closes the reader again: the track is stored.
  void store_track(int64_t id);

  // Whether actual holds exactly the bytes of expected; on a difference, where it starts.
  static ::testing::AssertionResult same_bytes(const std::string& actual,
                                               const std::string& expected);

  // Reads [position, position + length) through reader; "" on any failure.
  static std::string read_all(AssetReader& reader, int32_t position, int32_t length);

  std::string track_path(int64_t id) const;
  bool file_exists(int64_t id) const;
  // The first column of the first row, as text ("NULL" for a null value, "" for no row).
  std::string value_of(const std::string& sql);
  void exec(const std::string& sql);
  std::string size_of(int64_t id);
  int64_t plays_of(int64_t id);
  bool in_table(const std::string& table, int64_t id);

  std::optional<ManualClockScope> clock_;
  LogCapture log_;
  TrackEvents events_;
  std::unique_ptr<LibraryDatabase> database_;
  std::unique_ptr<TrackDetails> details_;
  std::unique_ptr<networking> network_;
  std::unique_ptr<AssetStore> store_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_STORE_STORE_FIXTURE_H
