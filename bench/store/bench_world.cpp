// BenchService and BenchUser (see bench_world.h).
#include "bench_world.h"

#include <stdexcept>

#include <fmt/format.h>

#include "support/quiet_logger.h"

namespace crateway::bench {

// Sets up both sides of a store benchmark: one reference service for the process, and separate
// files for each BenchUser. The first call to instance() starts the service, then builds the
// network layer from its address and CA file and gives it one issued bearer token. Each BenchUser
// connects its own database and track folder to that shared network layer.
BenchService& BenchService::instance() {
  static BenchService service;
  return service;
}

BenchService::BenchService()
    : service_(std::make_unique<devservice::DevService>(state_folder_.path())) {
  if (!service_->start(0)) {
    throw std::runtime_error("the reference service did not start");
  }
  bearer_ = "Bearer " + service_->issue_tokens().access_token;
  network_ = std::make_unique<networking>(service_->base_url(), service_->ca_file());
  network_->set_authorization(bearer_);
}

BenchUser::BenchUser() {
  BenchService& service = BenchService::instance();
  database_ = std::make_unique<LibraryDatabase>(quiet_logger(), folder_.file("sqlite3.db"),
                                                folder_.file("backup.db"), 52428800);
  details_ = std::make_unique<TrackDetails>(folder_.file("tr"), quiet_logger(), *database_);
  store_ = std::make_unique<AssetStore>(quiet_logger(), service.network(), *database_,
                                        folder_.file("tr"), details_->file_extension(),
                                        kBenchDeviceId, 20, 16, 20, *details_);
}

// Must name the same "tr" folder that the constructor hands to the store, since the pread
// benchmark opens this path directly. Id 7 gives "<folder>/tr/7.trk".
std::string BenchUser::track_path(int64_t id) const {
  return fmt::format("{}/tr/{}.trk", folder_.path(), id);
}

}  // namespace crateway::bench
