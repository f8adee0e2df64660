// A client's settings: a small typed store of numbered settings with built-in defaults, four of
// which can also be set by key name. Built once per client at start-up; the library, database,
// events thread and the log read their limits and switches from it when they are built.
//
// Thread safety: written only during client start-up, read afterwards; not locked.
#ifndef CRATEWAY_CLIENT_SETTINGS_H
#define CRATEWAY_CLIENT_SETTINGS_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "library/library_options.h"

namespace crateway {

// The numbered settings and their meaning.
enum SettingId : int32_t {
  kSettingClientVersion = 0,    // text: the host's version, written into play events
  kSettingLogEnable = 1,        // boolean
  kSettingLogLevel = 2,         // integer, level scale below
  kSettingConsoleLogLevel = 3,  // integer, level scale below
  kSettingFileLogLevel = 4,     // integer, level scale below
  kSettingLogFileSize = 5,      // integer: bytes of one log file
  kSettingLogFileCount = 6,     // integer: rotated files kept
  kSettingLogFileName = 7,      // text
  kSettingCacheCapacity = 8,    // integer: tracks in the cache
  kSettingAnalyticsSleepMs = 9,
  kSettingUploadSleepMs = 10,
  kSettingUploadEvents = 11,  // boolean: whether play events are uploaded at all
  kSettingDatabaseSizeLimit = 12,
  kSettingApiUrl = 13,  // text: the API base URL, no trailing slash
};

// Level scale of the log settings: "off" 0, "critical" 1, "error" 2, "warning" 3, "info" 4,
// "debug" 5, "trace" 6.
int32_t log_level_from_name(const std::string& name);

// What start-up hands to the settings: the environment (the slot number) and key/value texts.
struct HostSettings {
  int32_t environment = 0;
  std::map<std::string, std::string> values;
};

class Settings {
 public:
  // Inserts every default.
  Settings();

  bool get_bool(int32_t id, bool fallback) const;
  int32_t get_int32(int32_t id, int32_t fallback) const;
  int64_t get_int64(int32_t id, int64_t fallback) const;
  // Points at the stored text, valid as long as the setting is not changed.
  const char* get_text(int32_t id, const char* fallback) const;
  std::string get_string(int32_t id, const std::string& fallback) const;

  void set_bool(int32_t id, bool value);
  void set_int(int32_t id, int32_t value);
  void set_text(int32_t id, std::string value);

  // The environment selects the API base URL (0..3; others leave "unset"), then the four
  // known key names are applied in key order.
  void apply(const HostSettings& record);

 private:
  std::unordered_map<int32_t, bool> booleans_;
  std::unordered_map<int32_t, int32_t> integers_;
  std::unordered_map<int32_t, std::string> texts_;
  std::map<std::string, int32_t> key_names_;
};

// What the library facade is built with: the log's settings (1 to 7), the cache capacity (8),
// the events thread's pauses and switch (9 to 11) and the database size limit (12).
LibraryOptions library_options(const Settings& settings);

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_SETTINGS_H
