// HostService, HostRecorder and the login helpers (see host_session.h).
#include "host_session.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "browser_standin/browser_standin.h"
#include "client/environments.h"

namespace crateway::bench {
namespace {

// Passed to crateway_init by init_slot, so a first login and a later start with the stored one use
// the same address.
constexpr const char* kRedirectUri = "crateway-test://callback";

// A key block long enough for the credential files, the same on every start so that a stored
// login can be read back.
std::vector<uint8_t> key_block() {
  std::vector<uint8_t> block(400);
  for (size_t i = 0; i < block.size(); ++i) {
    // The mask keeps the low byte: i = 0 gives 11, i = 1 gives 48, and i = 7 gives 270 & 0xFF =
    // 14. The pattern repeats after 256 bytes.
    block[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
  }
  return block;
}

}  // namespace

HostService& HostService::instance() {
  static HostService service;
  return service;
}

HostService::HostService()
    : state_folder_(make_temporary_folder("crateway-host-bench-service")),
      service_(std::make_unique<devservice::DevService>(state_folder_)) {
  if (!service_->start(0)) {
    throw std::runtime_error("the reference service did not start");
  }
  // Successive logins come from fresh data folders, hence new devices of the same users: no
  // device may hold a user between measurements.
  service_->set_device_window_ms(0);
  // Environments 0 to 3 all lead to this one service. This must follow start(), once the service
  // is up.
  for (int32_t environment = 0; environment < 4; ++environment) {
    test_seam::point_environment(environment, service_->base_url(), service_->ca_file());
  }
}

HostService::~HostService() {
  // Stopped first, because the service was given this folder for its state.
  service_->stop();
  remove_folder(state_folder_);
}

HostRecorder& HostRecorder::instance() {
  static HostRecorder recorder;
  return recorder;
}

void HostRecorder::attach(int32_t slot) {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Indices restart at 0 here, so a count taken before an attach must not be passed to
    // wait_status afterwards.
    statuses_[slot].clear();
  }
  // Registered with the mutex released: on_status locks it too, and a status reported from within
  // this call would otherwise deadlock.
  crateway_setCallbacks(slot, &on_status, &on_result, &on_track);
}

// Finds the earliest status with this code at index seen or later. The condition is tested before
// the first sleep, so one that has already arrived counts; after 30 seconds without a match the
// result is empty.
std::optional<std::string> HostRecorder::wait_status(int32_t slot, size_t seen, int32_t code) {
  std::unique_lock<std::mutex> hold(mutex_);
  std::optional<std::string> text;
  changed_.wait_for(hold, std::chrono::seconds(30), [&] {
    for (size_t i = seen; i < statuses_[slot].size(); ++i) {
      if (statuses_[slot][i].code == code) {
        text = statuses_[slot][i].text;
        return true;
      }
    }
    return false;
  });
  return text;
}

size_t HostRecorder::status_count(int32_t slot) {
  const std::lock_guard<std::mutex> hold(mutex_);
  return statuses_[slot].size();
}

Clock::time_point HostRecorder::status_time(int32_t slot, size_t index) {
  const std::lock_guard<std::mutex> hold(mutex_);
  return index < statuses_[slot].size() ? statuses_[slot][index].time : Clock::time_point{};
}

TrackWatch* HostRecorder::watch(int32_t slot) {
  const std::lock_guard<std::mutex> hold(mutex_);
  // Each watch has its own allocation, so its address, which on_track gets back as user_data,
  // stays valid when the vector grows.
  watches_[slot].push_back(std::make_unique<TrackWatch>());
  return watches_[slot].back().get();
}

bool HostRecorder::wait_track_end(TrackWatch* watch, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  // An end_code of -1 means still loading. A timeout and an end other than complete both give
  // false.
  return changed_.wait_for(hold, limit, [&] { return watch->end_code != -1; }) &&
         watch->end_code == CRATEWAY_LOAD_COMPLETE;
}

bool HostRecorder::wait_first_readable(TrackWatch* watch, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, limit,
                           [&] { return watch->first_readable != Clock::time_point{}; });
}

void HostRecorder::on_status(int32_t slot, int32_t code, const char* text) {
  HostRecorder& recorder = instance();
  // Taken before locking, so that waiting for the mutex does not lengthen the measured time.
  const Clock::time_point now = Clock::now();
  {
    const std::lock_guard<std::mutex> hold(recorder.mutex_);
    recorder.statuses_[slot].push_back({code, text != nullptr ? text : "", now});
  }
  recorder.changed_.notify_all();
}

void HostRecorder::on_track(int32_t, void* user_data, int64_t, int32_t code, int32_t,
                            int32_t available, crateway_reader*) {
  if (user_data == nullptr) {
    return;
  }
  HostRecorder& recorder = instance();
  const Clock::time_point now = Clock::now();
  {
    const std::lock_guard<std::mutex> hold(recorder.mutex_);
    auto& watch = *static_cast<TrackWatch*>(user_data);
    // Completion counts as well, for a track that completes without an earlier progress report.
    // The time is set once, by the first report with bytes available.
    if ((code == CRATEWAY_LOAD_PROGRESS || code == CRATEWAY_LOAD_COMPLETE) && available > 0 &&
        watch.first_readable == Clock::time_point{}) {
      watch.first_readable = now;
    }
    watch.available = available;
    // The first code other than progress ends the watch; later ones leave the end time and code
    // alone.
    if (code != CRATEWAY_LOAD_PROGRESS && watch.end_code == -1) {
      watch.end = now;
      watch.end_code = code;
    }
  }
  recorder.changed_.notify_all();
}

std::string make_temporary_folder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

void remove_folder(const std::string& folder) {
  // With an error code remove_all reports failure without throwing, which matters in the
  // HostService destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

int32_t init_slot(int32_t slot, const std::string& data_folder) {
  const std::vector<uint8_t> block = key_block();
  return crateway_init(slot, devservice::kDemoClientId, "reserved", block.data(),
                       static_cast<int32_t>(block.size()), kRedirectUri, data_folder.c_str());
}

// Runs the whole browser login and blocks until it succeeds or a step fails. The slot is not
// closed here on any outcome; that is left to the caller.
bool log_in(int32_t slot, const std::string& data_folder, int64_t user) {
  HostService& host = HostService::instance();
  HostRecorder& recorder = HostRecorder::instance();
  recorder.attach(slot);
  if (init_slot(slot, data_folder) != CRATEWAY_OK) {
    return false;
  }
  const auto url = recorder.wait_status(slot, 0, CRATEWAY_STATUS_AUTHORIZE);
  if (!url) {
    return false;
  }
  // Counted before crateway_login, so a success reported while that call still runs is not missed.
  const size_t seen = recorder.status_count(slot);
  const auto code = standin::authorise_in_browser(*url + "&user=" + std::to_string(user),
                                                  host.service().ca_file());
  if (!code || crateway_login(slot, code->c_str()) != CRATEWAY_OK) {
    return false;
  }
  return recorder.wait_status(slot, seen, CRATEWAY_STATUS_LOGIN_SUCCESS).has_value();
}

}  // namespace crateway::bench
