// What the store benchmarks run against: the reference service on loopback and a request layer
// (one of each for the whole run) and, per measurement, a fresh user folder with its database,
// track details and asset store, removed again afterwards.
#ifndef CRATEWAY_BENCH_STORE_BENCH_WORLD_H
#define CRATEWAY_BENCH_STORE_BENCH_WORLD_H

#include <memory>
#include <string>

#include "db/library_database.h"
#include "devservice/dev_service.h"
#include "host_harness/temp_folder.h"
#include "net/networking.h"
#include "store/asset_store.h"
#include "store/track_details.h"

namespace crateway::bench {

inline constexpr const char* kBenchDeviceId = "bench-device";

class BenchService {
 public:
  static BenchService& instance();

  devservice::DevService& service() { return *service_; }
  const std::string& bearer() const { return bearer_; }  // "Bearer <access token>"
  // The request layer, one for the whole run as a client has one for its life: its trust store
  // is loaded once, not per measurement.
  networking& network() { return *network_; }

 private:
  BenchService();
  harness::TempFolder state_folder_{"crateway-store-bench-service"};
  std::unique_ptr<devservice::DevService> service_;
  std::string bearer_;
  std::unique_ptr<networking> network_;
};

class BenchUser {
 public:
  BenchUser();
  BenchUser(const BenchUser&) = delete;
  BenchUser& operator=(const BenchUser&) = delete;

  AssetStore& store() { return *store_; }
  const std::string& folder() const { return folder_.path(); }
  std::string track_path(int64_t id) const;

 private:
  // In the order they are built: they go in reverse, the folder with their files last.
  harness::TempFolder folder_{"crateway-store-bench-user"};
  std::unique_ptr<LibraryDatabase> database_;
  std::unique_ptr<TrackDetails> details_;
  std::unique_ptr<AssetStore> store_;
};

}  // namespace crateway::bench

#endif  // CRATEWAY_BENCH_STORE_BENCH_WORLD_H
