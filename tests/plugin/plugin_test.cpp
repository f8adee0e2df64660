// The plug-in as a host sees it: exactly the thirteen functions exported, loadable with dlopen,
// and working when driven through pointers resolved by name.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crateway/crateway.h"
#include "host_harness/entry_points.h"
#include "host_harness/host_recorder.h"
#include "host_harness/temp_folder.h"

namespace {

// Keep these in byte order: the export test compares them element by element with a sorted list,
// so a name out of place fails even when it is exported.
const char* const kExported[] = {
    "crateway_close",        "crateway_closetrack",     "crateway_get_playlist",
    "crateway_init",         "crateway_login",          "crateway_logout",
    "crateway_offline",      "crateway_opentrack",      "crateway_query",
    "crateway_readtrack",    "crateway_reportPosition", "crateway_setCallbacks",
    "crateway_track_addref",
};

std::vector<std::string> defined_dynamic_symbols(const std::string& library) {
  const std::string command = "nm -D --defined-only " + library;
  // A failed popen gives a null pipe, which skips both the loop and pclose; the empty list then
  // fails the comparison instead of passing unnoticed.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> names;
  char line[1024];
  while (pipe && std::fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    text.erase(text.find_last_not_of("\r\n") + 1);
    // In "0000000000001139 T crateway_init" the last space is at index 18, so the type letter is
    // at 17 and the name starts at 19.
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

TEST(Plugin, LoadsWithDlopenAndReportsTheAuthorisationUrl) {
  // RTLD_NOW resolves every function reference during the load, so a missing dependency fails here
  // and not at a later call. RTLD_LOCAL keeps the symbols out of global lookup, so they are looked
  // up through the handle.
  void* library = dlopen(CRATEWAY_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : kExported) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  crateway::harness::EntryPoints plugin;
  ASSERT_NO_THROW(plugin = crateway::harness::load_plugin(CRATEWAY_PLUGIN_PATH));

  crateway::harness::HostRecorder& recorder = crateway::harness::HostRecorder::instance();
  // Attached before init, so that the status init leads to is recorded.
  EXPECT_EQ(recorder.attach(plugin, 1), 1);
  const crateway::harness::TempFolder folder("crateway-plugin");
  const uint8_t key_block[400] = {0};
  EXPECT_EQ(plugin.init(1, "plugin-test-client", "reserved", key_block, sizeof key_block,
                        "host://cb", folder.path().c_str()),
            CRATEWAY_OK);
  plugin.close(1);
  const auto statuses = recorder.statuses();
  // One status for the whole init and close cycle: close must not add another.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].slot, 1);
  EXPECT_EQ(statuses[0].code, CRATEWAY_STATUS_AUTHORIZE);
  const std::string expected_start = std::string(CRATEWAY_PRODUCTION_URL_1) +
                                     "/auth/o/authorize/?client_id=plugin-test-client"
                                     "&response_type=code&redirect_uri=host://cb"
                                     "&code_challenge=";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the challenge value that follows is not compared.
  EXPECT_EQ(statuses[0].text.rfind(expected_start, 0), 0u) << statuses[0].text;
  // The library stays loaded: its worker threads end on their own after close.
}

}  // namespace
