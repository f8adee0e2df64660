// libFuzzer target for what start-up and the playlist refresh read back from a user folder: the
// stored list "playlists.txt" of the playlists folder and the stored account ("u.txt"). An input
// is split at its first zero byte: the part before is the stored list, the part after (or the
// whole input, when there is no zero byte) the service's new list, parsed as JSON and taken as
// the "results" array (its "results" member when it is an object). The folder starts with a few
// copies and a placeholder; reconcile_playlist_list must leave the new list stored and no file
// of a playlist that the new list does not hold. The input is also read
// as a stored account with account_user_id. A violation aborts.
//
// Single-threaded, driven by libFuzzer. The folder is a temporary one, emptied for every input
// and removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "auth/account_profile.h"
#include "catalog/playlist_copies.h"
#include "host_harness/temp_folder.h"
#include "json/json.h"
#include "os/files.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_playlist_copies: %s\n%s\n", what, detail.c_str());
  std::abort();
}

class PlaylistsFolder {
 public:
  // An empty "pl" folder holding the stored list, two copies and a placeholder.
  std::string fresh(const std::string& stored_list) {
    const std::string folder = root_.file("pl");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!crateway::os::make_directory(folder)) {
      fail("no playlists folder", folder);
    }
    crateway::os::write_text_file(folder, crateway::kPlaylistListFile, stored_list);
    crateway::os::write_text_file(folder, "1.txt", "{\"results\":[]}");
    crateway::os::write_text_file(folder, "42.txt", "{\"results\":[]}");
    crateway::os::create_empty_file(crateway::os::join_path(folder, "7.txt"));
    return folder;
  }

 private:
  crateway::harness::TempFolder root_{"fuzz_playlists"};
};

const crateway::JsonValue* results_of(const crateway::JsonValue* answer) {
  if (answer != nullptr && answer->kind == crateway::kJsonObject) {
    return crateway::json_get(answer, "results");
  }
  return answer;
}

// After a reconciliation with a list that is an array, the list is stored as printed and no
// copy or placeholder is left for a playlist that the list does not hold.
void check_folder(const std::string& folder, const crateway::JsonValue* results) {
  if (results == nullptr || results->kind != crateway::kJsonArray) {
    return;
  }
  crateway::JsonText printed(crateway::json_print(results));
  const auto stored = crateway::os::read_text_file(folder, crateway::kPlaylistListFile);
  if (!printed || !stored || *stored != printed.get()) {
    fail("the new list is not stored", printed ? printed.get() : "(does not print)");
  }
  std::set<int64_t> listed;
  for (const crateway::JsonValue* item = results->child; item != nullptr; item = item->next) {
    if (const crateway::JsonValue* id = crateway::json_get_int(item, "id")) {
      listed.insert(id->value.integer);
    }
  }
  for (const std::string& name : crateway::os::list_files(folder)) {
    if (name == crateway::kPlaylistListFile || !crateway::os::ends_with(name, ".txt")) {
      continue;
    }
    if (listed.count(std::strtoll(name.c_str(), nullptr, 10)) == 0) {
      fail("a playlist left the list but kept its file", name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PlaylistsFolder folders;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string stored_list = input.substr(0, split);
  const std::string new_list = split == std::string::npos ? input : input.substr(split + 1);

  const std::string folder = folders.fresh(stored_list);
  crateway::JsonPtr answer(crateway::json_parse(new_list.c_str()));
  const crateway::JsonValue* results = results_of(answer.get());
  crateway::reconcile_playlist_list(folder, results);
  check_folder(folder, results);
  crateway::first_placeholder(folder);

  crateway::account_user_id(stored_list.c_str());
  crateway::account_user_id(new_list.c_str());
  return 0;
}
