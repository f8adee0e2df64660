#include "library/library.h"

#include "client/settings.h"
#include "os/logging.h"

namespace crateway {
namespace {

os::LogConfig log_config_of(const Settings& settings) {
  os::LogConfig config;
  config.enable = settings.get_bool(kSettingLogEnable, false);
  config.level = settings.get_int32(kSettingLogLevel, 0);
  config.console_level = settings.get_int32(kSettingConsoleLogLevel, 0);
  config.file_level = settings.get_int32(kSettingFileLogLevel, 0);
  config.max_file_size = settings.get_int32(kSettingLogFileSize, 0);
  config.file_count = settings.get_int32(kSettingLogFileCount, 0);
  config.file_name = settings.get_string(kSettingLogFileName, "");
  return config;
}

}  // namespace

Library::Library(Settings& settings, INetworking& request_layer, ClientState& client)
    : settings_(settings),
      logger_(os::library_logger(log_config_of(settings))),
      request_layer_(request_layer),
      client_(client) {}

Library::~Library() = default;

void Library::start(int64_t user_id, const std::string& /*user_folder*/) {
  if (user_id_.load() != user_id) {
    stop();
  }
  if (started_.load()) {
    return;
  }
  started_.store(true);
  user_id_.store(user_id);
}

void Library::stop() {
  if (!started_.load()) {
    return;
  }
  started_.store(false);
  user_id_.store(0);
}

}  // namespace crateway
