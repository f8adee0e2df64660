// Settings and their defaults (see settings.h), built at client start-up on the host thread.
#include "client/settings.h"

#include "client/environments.h"

namespace crateway {

// Keeps each setting under its numeric id in one of three maps, chosen by value type. The
// constructor fills in the defaults, apply lays the environment's URL and then the host's key
// texts over them, and library_options copies the outcome into a plain struct. That copy does not
// follow later changes, so apply has to run before it. A level name missing from the table gives
// 0, the same number as "off".
int32_t log_level_from_name(const std::string& name) {
  static const std::map<std::string, int32_t> levels = {
      {"off", 0},  {"critical", 1}, {"error", 2}, {"warning", 3},
      {"info", 4}, {"debug", 5},    {"trace", 6}};
  const auto found = levels.find(name);
  return found == levels.end() ? 0 : found->second;
}

// Each id sits in exactly one of the typed maps, so a getter of another type does not find it and
// returns the caller's fallback.
Settings::Settings()
    : booleans_{{kSettingLogEnable, false}, {kSettingUploadEvents, true}},
      integers_{{kSettingLogLevel, 1},
                {kSettingConsoleLogLevel, 0},
                {kSettingFileLogLevel, 6},
                {kSettingLogFileSize, 1048576},
                {kSettingLogFileCount, 1},
                {kSettingCacheCapacity, 20},
                {kSettingAnalyticsSleepMs, 100},
                {kSettingUploadSleepMs, 100},
                {kSettingDatabaseSizeLimit, 52428800}},
      texts_{{kSettingClientVersion, "0.0.0"},
             {kSettingLogFileName, "crateway.log"},
             {kSettingApiUrl, "unset"}},
      key_names_{{"api_url", kSettingApiUrl},
                 {"client_version", kSettingClientVersion},
                 {"log_enable", kSettingLogEnable},
                 {"log_level", kSettingLogLevel}} {}

bool Settings::get_bool(int32_t id, bool fallback) const {
  const auto found = booleans_.find(id);
  return found == booleans_.end() ? fallback : found->second;
}

int32_t Settings::get_int32(int32_t id, int32_t fallback) const {
  const auto found = integers_.find(id);
  return found == integers_.end() ? fallback : found->second;
}

// Widens a value from the 32-bit map, so no setting read here can exceed 2147483647; the default
// size limit of 52428800 fits.
int64_t Settings::get_int64(int32_t id, int64_t fallback) const {
  const auto found = integers_.find(id);
  return found == integers_.end() ? fallback : static_cast<int64_t>(found->second);
}

// Storing a different id leaves the returned pointer valid, because a rehash of the map does not
// move its strings.
const char* Settings::get_text(int32_t id, const char* fallback) const {
  const auto found = texts_.find(id);
  return found == texts_.end() ? fallback : found->second.c_str();
}

std::string Settings::get_string(int32_t id, const std::string& fallback) const {
  const auto found = texts_.find(id);
  return found == texts_.end() ? fallback : found->second;
}

void Settings::set_bool(int32_t id, bool value) {
  booleans_[id] = value;
}
void Settings::set_int(int32_t id, int32_t value) {
  integers_[id] = value;
}
void Settings::set_text(int32_t id, std::string value) {
  texts_[id] = std::move(value);
}

void Settings::apply(const HostSettings& record) {
  // Comes before the key loop so that an "api_url" text from the host replaces the environment's
  // URL.
  if (std::string url = environment_api_url(record.environment); !url.empty()) {
    set_text(kSettingApiUrl, std::move(url));
  }
  for (const auto& [key, value] : record.values) {
    const auto known = key_names_.find(key);
    if (known == key_names_.end()) {
      continue;
    }
    // A name added to key_names_ also needs a case here, or its value is dropped by the default
    // branch.
    switch (known->second) {
      case kSettingClientVersion:
      case kSettingApiUrl:
        set_text(known->second, value);
        break;
      case kSettingLogEnable:
        // Only the exact text "true" switches logging on; "True" or "1" stores false.
        set_bool(kSettingLogEnable, value == "true");
        break;
      case kSettingLogLevel:
        // Zero keeps the level already stored: "debug" stores 5, while an unknown name leaves the
        // default 1.
        if (const int32_t level = log_level_from_name(value); level != 0) {
          set_int(kSettingLogLevel, level);
        }
        break;
      default:
        break;
    }
  }
}

// The fallbacks do not come into play: the constructor stores every id read here under the type it
// is read as, and no method erases one.
LibraryOptions library_options(const Settings& settings) {
  LibraryOptions options;
  options.log.enable = settings.get_bool(kSettingLogEnable, false);
  options.log.level = settings.get_int32(kSettingLogLevel, 0);
  options.log.console_level = settings.get_int32(kSettingConsoleLogLevel, 0);
  options.log.file_level = settings.get_int32(kSettingFileLogLevel, 0);
  options.log.max_file_size = settings.get_int32(kSettingLogFileSize, 0);
  options.log.file_count = settings.get_int32(kSettingLogFileCount, 0);
  options.log.file_name = settings.get_string(kSettingLogFileName, "");
  options.cache_capacity = static_cast<uint64_t>(settings.get_int64(kSettingCacheCapacity, 0));
  options.analytics_sleep_ms =
      static_cast<uint32_t>(settings.get_int32(kSettingAnalyticsSleepMs, 0));
  options.upload_sleep_ms = static_cast<uint32_t>(settings.get_int32(kSettingUploadSleepMs, 0));
  options.upload_events = settings.get_bool(kSettingUploadEvents, false);
  options.database_size_limit =
      static_cast<uint64_t>(settings.get_int64(kSettingDatabaseSizeLimit, 0));
  return options;
}

}  // namespace crateway
