// BenchService and BenchUser (see bench_world.h).
#include "bench_world.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>

namespace crateway::bench {
namespace {

std::shared_ptr<spdlog::logger> quiet_logger() {
  static const auto logger = std::make_shared<spdlog::logger>(
      "store-bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  return logger;
}

}  // namespace

std::string make_temporary_folder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

BenchService& BenchService::instance() {
  static BenchService service;
  return service;
}

BenchService::BenchService()
    : state_folder_(make_temporary_folder("crateway-store-bench-service")),
      service_(std::make_unique<devservice::DevService>(state_folder_)) {
  if (!service_->start(0)) {
    throw std::runtime_error("the reference service did not start");
  }
  bearer_ = "Bearer " + service_->issue_tokens().access_token;
  network_ = std::make_unique<networking>(service_->base_url(), service_->ca_file());
  network_->set_authorization(bearer_);
}

BenchUser::BenchUser() : folder_(make_temporary_folder("crateway-store-bench-user")) {
  BenchService& service = BenchService::instance();
  database_ = std::make_unique<LibraryDatabase>(quiet_logger(), folder_ + "/sqlite3.db",
                                                folder_ + "/backup.db", 52428800);
  details_ = std::make_unique<TrackDetails>(folder_ + "/tr", quiet_logger(), *database_);
  store_ = std::make_unique<AssetStore>(quiet_logger(), service.network(), *database_,
                                        folder_ + "/tr", details_->file_extension(), kBenchDeviceId,
                                        20, 16, 20, *details_);
}

BenchUser::~BenchUser() {
  store_.reset();
  details_.reset();
  database_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string BenchUser::track_path(int64_t id) const {
  return fmt::format("{}/tr/{}.trk", folder_, id);
}

}  // namespace crateway::bench
