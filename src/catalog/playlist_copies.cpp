// The playlist copies and their reconciliation (see playlist_copies.h), run with the client
// lock held on the thread that handles the list answer or the worker's upkeep.
#include "catalog/playlist_copies.h"

#include <cstdlib>
#include <map>

#include "catalog/playlist_dates.h"
#include "json/json.h"
#include "os/files.h"

namespace crateway {
namespace {

using Summary = std::map<int64_t, int32_t>;  // playlist id -> low 32 bits of "updated_on"

// The element after the first page of a list, or null when the list is no longer than a page:
// every walk over a list stops there.
const JsonValue* end_of_first_page(const JsonValue* playlists) {
  const JsonValue* item = playlists->child;
  for (int taken = 0; item != nullptr && taken < kPlaylistPageSize; ++taken) {
    item = item->next;
  }
  return item;
}

std::optional<Summary> summary_of(const JsonValue* playlists) {
  if (playlists == nullptr || playlists->kind != kJsonArray) {
    return std::nullopt;
  }
  Summary summary;
  const JsonValue* end = end_of_first_page(playlists);
  for (const JsonValue* item = playlists->child; item != end; item = item->next) {
    const JsonValue* id = json_get_int(item, "id");
    if (id == nullptr) {
      continue;
    }
    const JsonValue* updated_on = json_get_string(item, "updated_on");
    const int64_t seconds = updated_on ? updated_on_seconds(updated_on->value.string) : 0;
    summary.emplace(id->value.integer, static_cast<int32_t>(static_cast<uint32_t>(seconds)));
  }
  return summary;
}

// A copy's file: "<digits>.txt", not the list file and not a temporary one.
bool is_copy_name(const std::string& name) {
  return name.size() >= 5 && name[0] != 'p' && os::ends_with(name, ".txt");
}

int64_t id_of_copy(const std::string& name) {
  return std::strtoll(name.c_str(), nullptr, 10);
}

}  // namespace

std::string playlist_file_name(int64_t playlist_id) {
  return std::to_string(playlist_id) + ".txt";
}

bool reconcile_playlist_list(const std::string& folder, const JsonValue* results) {
  std::optional<Summary> fresh = summary_of(results);
  if (!fresh) {
    return false;
  }
  std::optional<Summary> old;
  if (auto stored = os::read_text_file(folder, kPlaylistListFile)) {
    JsonPtr parsed(json_parse(stored->c_str()));
    old = summary_of(parsed.get());
  }
  JsonText printed(json_print(results));
  if (!printed) {
    return false;
  }
  os::write_text_file(folder, kPlaylistListFile, printed.get());

  if (auto listing = os::open_listing(folder)) {
    while (auto entry = listing->next_entry()) {
      if (entry->is_folder || !is_copy_name(entry->name)) {
        continue;
      }
      const int64_t id = id_of_copy(entry->name);
      auto in_fresh = fresh->find(id);
      if (in_fresh == fresh->end()) {
        os::remove_in_folder(folder, entry->name);
        continue;
      }
      if (!old) {
        continue;
      }
      auto in_old = old->find(id);
      if (in_old == old->end()) {
        continue;
      }
      if (in_old->second < in_fresh->second) {
        os::remove_in_folder(folder, entry->name);
      } else {
        in_fresh->second = 0;  // the copy is current
      }
    }
  }
  bool made = false;
  for (const auto& [id, updated] : *fresh) {
    if (updated != 0) {
      os::create_empty_file(os::join_path(folder, playlist_file_name(id)));
      made = true;
    }
  }
  return made;
}

std::optional<int64_t> first_placeholder(const std::string& folder) {
  auto listing = os::open_listing(folder);
  if (!listing) {
    return std::nullopt;
  }
  while (auto entry = listing->next_entry()) {
    if (!entry->is_folder && entry->name[0] != 'p' && os::ends_with(entry->name, ".txt") &&
        os::file_size(os::join_path(folder, entry->name)) == 0 &&
        os::is_regular_file(os::join_path(folder, entry->name))) {
      return id_of_copy(entry->name);
    }
  }
  return std::nullopt;
}

}  // namespace crateway
