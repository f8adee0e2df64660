// The plug-in as a host sees it: exactly the thirteen functions exported, loadable with dlopen,
// and working when driven through pointers resolved by name.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crateway/crateway.h"

namespace {

const char* const kExported[] = {
    "crateway_close",        "crateway_closetrack",     "crateway_get_playlist",
    "crateway_init",         "crateway_login",          "crateway_logout",
    "crateway_offline",      "crateway_opentrack",      "crateway_query",
    "crateway_readtrack",    "crateway_reportPosition", "crateway_setCallbacks",
    "crateway_track_addref",
};

std::vector<std::string> defined_dynamic_symbols(const std::string& library) {
  const std::string command = "nm -D --defined-only " + library;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> names;
  char line[1024];
  while (pipe && std::fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    text.erase(text.find_last_not_of("\r\n") + 1);
    const size_t space = text.find_last_of(' ');
    const std::string type = text.size() > 2 ? text.substr(space - 1, 1) : "";
    // Version nodes of the linker script are absolute symbols, not code.
    if (type != "A") {
      names.push_back(text.substr(space + 1));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Plugin, ExportsExactlyTheThirteenFunctions) {
  const std::vector<std::string> expected(std::begin(kExported), std::end(kExported));
  EXPECT_EQ(defined_dynamic_symbols(CRATEWAY_PLUGIN_PATH), expected);
}

std::mutex status_mutex;
std::vector<std::pair<int32_t, std::string>> statuses;

void on_status(int32_t slot, int32_t code, const char* text) {
  std::lock_guard<std::mutex> guard(status_mutex);
  statuses.emplace_back(slot * 100 + code, text ? text : "");
}

TEST(Plugin, LoadsWithDlopenAndReportsTheAuthorisationUrl) {
  void* library = dlopen(CRATEWAY_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : kExported) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  auto set_callbacks =
      reinterpret_cast<decltype(&crateway_setCallbacks)>(dlsym(library, "crateway_setCallbacks"));
  auto init = reinterpret_cast<decltype(&crateway_init)>(dlsym(library, "crateway_init"));
  auto close = reinterpret_cast<decltype(&crateway_close)>(dlsym(library, "crateway_close"));

  char folder[] = "/tmp/crateway-plugin-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  EXPECT_EQ(set_callbacks(1, on_status, nullptr, nullptr), 1);
  const uint8_t key_block[400] = {0};
  EXPECT_EQ(
      init(1, "plugin-test-client", "reserved", key_block, sizeof key_block, "host://cb", folder),
      CRATEWAY_OK);
  close(1);
  {
    std::lock_guard<std::mutex> guard(status_mutex);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].first, 101);
    const std::string expected_start = std::string(CRATEWAY_PRODUCTION_URL_1) +
                                       "/auth/o/authorize/?client_id=plugin-test-client"
                                       "&response_type=code&redirect_uri=host://cb"
                                       "&code_challenge=";
    EXPECT_EQ(statuses[0].second.rfind(expected_start, 0), 0u) << statuses[0].second;
  }
  std::system((std::string("rm -rf ") + folder).c_str());
  // The library stays loaded: its worker threads end on their own after close.
}

}  // namespace
