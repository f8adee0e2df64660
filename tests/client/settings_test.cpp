/*
 * Checks how a setting gets its value: a built-in default first, then what apply takes from the
 * host's environment number and its key and value pairs. Getters are typed and return the caller's
 * fallback when the id holds nothing of that type. Values that apply doesn't recognise leave the
 * default in place.
 */
#include "client/settings.h"

#include <gtest/gtest.h>

#include "client/build_config.h"
#include "client/environments.h"

namespace crateway {
namespace {

TEST(Settings, DefaultsOfEveryId) {
  // Each fallback below differs from the expected default, so a default that is missing can't pass
  // unnoticed.
  Settings settings;
  EXPECT_STREQ(settings.get_text(kSettingClientVersion, ""), "0.0.0");
  EXPECT_FALSE(settings.get_bool(kSettingLogEnable, true));
  EXPECT_EQ(settings.get_int32(kSettingLogLevel, 0), 1);
  EXPECT_EQ(settings.get_int32(kSettingConsoleLogLevel, 9), 0);
  EXPECT_EQ(settings.get_int32(kSettingFileLogLevel, 0), 6);
  EXPECT_EQ(settings.get_int64(kSettingLogFileSize, 0), 1048576);
  EXPECT_EQ(settings.get_int32(kSettingLogFileCount, 0), 1);
  EXPECT_EQ(settings.get_string(kSettingLogFileName, ""), "crateway.log");
  EXPECT_EQ(settings.get_int64(kSettingCacheCapacity, 0), 20);
  EXPECT_EQ(settings.get_int32(kSettingAnalyticsSleepMs, 0), 100);
  EXPECT_EQ(settings.get_int32(kSettingUploadSleepMs, 0), 100);
  EXPECT_TRUE(settings.get_bool(kSettingUploadEvents, false));
  EXPECT_EQ(settings.get_int64(kSettingDatabaseSizeLimit, 0), 52428800);
  EXPECT_STREQ(settings.get_text(kSettingApiUrl, ""), "unset");
}

// Id 42 has no value at all, the client version holds text and the log level holds a number, so
// each getter of the wrong type returns its fallback.
TEST(Settings, FallbackOnlyForAnIdWithoutValueOfThatType) {
  Settings settings;
  EXPECT_TRUE(settings.get_bool(42, true));
  EXPECT_EQ(settings.get_int32(kSettingClientVersion, -5), -5);
  EXPECT_STREQ(settings.get_text(kSettingLogLevel, "fallback"), "fallback");
  settings.set_int(kSettingLogFileSize, -1);
  EXPECT_EQ(settings.get_int64(kSettingLogFileSize, 0), -1);  // sign-extended
}

TEST(Settings, EnvironmentSelectsTheApiUrl) {
  for (int32_t environment = 0; environment < 4; ++environment) {
    Settings settings;
    settings.apply(HostSettings{environment, {}});
    const std::string url = settings.get_string(kSettingApiUrl, "");
    EXPECT_EQ(url, configured_api_url(environment));
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_EQ(url.substr(url.size() - 3), "/v4") << url;
  }
  Settings settings;
  // 7 is outside the known environments 0 to 3, so the URL keeps its default.
  settings.apply(HostSettings{7, {}});
  EXPECT_EQ(settings.get_string(kSettingApiUrl, ""), "unset");
}

TEST(Settings, TestSeamPointsAnEnvironmentElsewhere) {
  test_seam::point_environment(2, "https://127.0.0.1:1/v4", "/tmp/ca.pem");
  Settings settings;
  settings.apply(HostSettings{2, {}});
  EXPECT_EQ(settings.get_string(kSettingApiUrl, ""), "https://127.0.0.1:1/v4");
  EXPECT_EQ(environment_trusted_ca_file(2), "/tmp/ca.pem");
  // The redirect lives outside the Settings object and would otherwise carry over into later tests
  // of the same process.
  test_seam::reset_environments();
  EXPECT_EQ(environment_trusted_ca_file(2), "");
}

struct KeyCase {
  const char* key;
  const char* value;
  bool log_enable;
  int32_t log_level;
  const char* client_version;
};

// Keys and values are matched by case and to the last space. The level "off" leaves the default 1
// just as the unknown "loud" does, although log_level_from_name gives 0 for it.
TEST(Settings, KnownKeyNamesApplyExactly) {
  const KeyCase cases[] = {
      {"log_enable", "true", true, 1, "0.0.0"},
      {"log_enable", "True", false, 1, "0.0.0"},
      {"log_enable", "true ", false, 1, "0.0.0"},
      {"log_level", "debug", false, 5, "0.0.0"},
      {"log_level", "off", false, 1, "0.0.0"},
      {"log_level", "loud", false, 1, "0.0.0"},
      {"client_version", "3.1.4", false, 1, "3.1.4"},
      {"Client_Version", "3.1.4", false, 1, "0.0.0"},
  };
  for (const KeyCase& c : cases) {
    Settings settings;
    settings.apply(HostSettings{7, {{c.key, c.value}}});
    EXPECT_EQ(settings.get_bool(kSettingLogEnable, false), c.log_enable) << c.key << c.value;
    EXPECT_EQ(settings.get_int32(kSettingLogLevel, 0), c.log_level) << c.key << c.value;
    EXPECT_STREQ(settings.get_text(kSettingClientVersion, ""), c.client_version) << c.key;
  }
}

// An explicit api_url wins over the URL that environment 0 would select.
TEST(Settings, ApiUrlKeyReplacesTheEnvironmentsUrl) {
  Settings settings;
  settings.apply(HostSettings{0, {{"api_url", "https://elsewhere.example/v4"}}});
  EXPECT_EQ(settings.get_string(kSettingApiUrl, ""), "https://elsewhere.example/v4");
}

TEST(LogLevelNames, ScaleFromOffToTrace) {
  EXPECT_EQ(log_level_from_name("off"), 0);
  EXPECT_EQ(log_level_from_name("critical"), 1);
  EXPECT_EQ(log_level_from_name("warning"), 3);
  EXPECT_EQ(log_level_from_name("trace"), 6);
  // An unknown name gives 0, so the return value alone can't tell it from "off".
  EXPECT_EQ(log_level_from_name("TRACE"), 0);
}

}  // namespace
}  // namespace crateway
