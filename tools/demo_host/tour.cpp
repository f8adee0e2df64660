#include "tour.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "browser.h"
#include "host_events.h"

namespace demo {
namespace {

constexpr int32_t kSlot = 0;
constexpr const char* kClientId = "crateway-demo-host-0123456789abcdef";
constexpr const char* kRedirectUri = "crateway-demo://login";
constexpr auto kWait = std::chrono::seconds(20);

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

JsonPtr parse(const std::string& text) { return JsonPtr(cJSON_Parse(text.c_str()), cJSON_Delete); }

const char* text_of(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) ? item->valuestring : "";
}

// The entries of a paged answer's "results", or of a bare array (an offline copy).
const cJSON* entries_of(const cJSON* answer) {
  if (cJSON_IsArray(answer)) {
    return answer;
  }
  return cJSON_GetObjectItemCaseSensitive(answer, "results");
}

void print_tracks(const cJSON* tracks, int limit) {
  int shown = 0;
  const cJSON* track = nullptr;
  cJSON_ArrayForEach(track, tracks) {
    if (shown++ == limit) {
      std::printf("      ...\n");
      break;
    }
    // Playlist entries may wrap the track in a member of that name.
    const cJSON* inner = cJSON_GetObjectItemCaseSensitive(track, "track");
    const cJSON* shown_track = inner ? inner : track;
    std::string artists;
    const cJSON* artist = nullptr;
    cJSON_ArrayForEach(artist, cJSON_GetObjectItemCaseSensitive(shown_track, "artists")) {
      artists += (artists.empty() ? "" : ", ") + std::string(text_of(artist, "name"));
    }
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(shown_track, "id");
    std::printf("      %6.0f  %-32s %s\n", cJSON_IsNumber(id) ? id->valuedouble : 0.0,
                text_of(shown_track, "name"), artists.c_str());
  }
}

class Tour {
 public:
  Tour(const PluginApi& api, const TourOptions& options) : api_(api), options_(options) {}

  int run() {
    api_.setCallbacks(kSlot, HostEvents::status, HostEvents::result, HostEvents::track);
    std::printf("-> crateway_init(slot %d, data folder %s)\n", kSlot, options_.data_folder.c_str());
    api_.init(kSlot, kClientId, "demo", options_.key_block.data(),
              static_cast<int32_t>(options_.key_block.size()), kRedirectUri,
              options_.data_folder.c_str());
    const bool logged_in = log_in();
    if (logged_in) {
      if (options_.service_running) {
        search();
      }
      playlists();
    }
    std::printf("-> crateway_close(slot %d)\n", kSlot);
    api_.close(kSlot);
    return logged_in ? 0 : 1;
  }

 private:
  bool log_in() {
    for (;;) {
      const auto status = HostEvents::instance().next_status(kWait);
      if (!status) {
        std::printf("<- no answer from the plug-in\n");
        return false;
      }
      std::printf("<- status %d: %s\n", status->code, status->text.c_str());
      if (status->code == CRATEWAY_STATUS_LOGIN_SUCCESS) {
        return true;
      }
      if (status->code != CRATEWAY_STATUS_AUTHORIZE) {
        return false;
      }
      std::printf("   (the host opens this page in a browser; the service approves at once)\n");
      const auto code = authorise_in_browser(status->text, options_.ca_file);
      if (!code) {
        std::printf("   the browser got no code back\n");
        return false;
      }
      std::printf("-> crateway_login(slot %d, code %.6s...)\n", kSlot, code->c_str());
      api_.login(kSlot, code->c_str());
    }
  }

  std::optional<ResultEvent> query(const std::string& path, const char* const* names,
                                   const char* const* values, int32_t count) {
    void* tag = reinterpret_cast<void*>(++requests_);
    api_.query(kSlot, path.c_str(), tag, CRATEWAY_METHOD_GET, names, values, count, nullptr,
               nullptr, 0, nullptr);
    return wait_result(tag);
  }

  std::optional<ResultEvent> wait_result(void* tag) {
    for (;;) {
      const auto result = HostEvents::instance().next_result(kWait);
      if (!result || result->user_data == tag) {
        return result;
      }
    }
  }

  void print_result(const ResultEvent& result, int limit) {
    if (result.code != CRATEWAY_RESULT_OK) {
      std::printf("<- result %d: %s\n", result.code, result.body.c_str());
      return;
    }
    std::printf("<- result 0: count %d, per_page %d, page %d of %d%s%s%s\n", result.count,
                result.per_page, result.page, result.pages, result.next.empty() ? "" : ", next ",
                result.next.c_str(), result.from_local_copy ? " (served from the local copy)" : "");
    JsonPtr answer = parse(result.body);
    print_tracks(entries_of(answer.get()), limit);
  }

  void search() {
    const char* names[] = {"q", "per_page"};
    const char* values[] = {"night", "5"};
    std::printf("-> crateway_query(\"/catalog/search/\", q=night, per_page=5)\n");
    const auto first = query("/catalog/search/", names, values, 2);
    if (!first) {
      return;
    }
    print_result(*first, 5);
    if (!first->next.empty()) {
      std::printf("-> crateway_query(\"%s\")  (the next page, passed back as it came)\n",
                  first->next.c_str());
      if (const auto second = query(first->next, nullptr, nullptr, 0)) {
        print_result(*second, 5);
      }
    }
  }

  void playlists() {
    std::printf("-> crateway_get_playlist(kind 0: the user's playlists)\n");
    void* tag = reinterpret_cast<void*>(++requests_);
    api_.get_playlist(kSlot, CRATEWAY_PLAYLIST_LIST, 0, tag);
    const auto list = wait_result(tag);
    if (!list || list->code != CRATEWAY_RESULT_OK) {
      std::printf("<- result %d: %s\n", list ? list->code : -1, list ? list->body.c_str() : "");
      return;
    }
    JsonPtr answer = parse(list->body);
    const cJSON* entries = entries_of(answer.get());
    std::printf("<- result 0: %d playlists%s\n", cJSON_GetArraySize(entries),
                list->from_local_copy ? " (served from the local copy)" : "");
    const cJSON* playlist = nullptr;
    cJSON_ArrayForEach(playlist, entries) {
      std::printf("      %s (updated %s)\n", text_of(playlist, "name"),
                  text_of(playlist, "updated_on"));
    }
    const cJSON* first = cJSON_GetArrayItem(entries, 0);
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(first, "id");
    if (!cJSON_IsNumber(id)) {
      return;
    }
    const auto playlist_id = static_cast<int64_t>(id->valuedouble);
    std::printf("-> crateway_get_playlist(kind 1: tracks of \"%s\")\n", text_of(first, "name"));
    void* tracks_tag = reinterpret_cast<void*>(++requests_);
    api_.get_playlist(kSlot, CRATEWAY_PLAYLIST_TRACKS, playlist_id, tracks_tag);
    if (const auto tracks = wait_result(tracks_tag)) {
      print_result(*tracks, 6);
    }
  }

  const PluginApi& api_;
  const TourOptions& options_;
  intptr_t requests_ = 0;
};

}  // namespace

int run_tour(const PluginApi& api, const TourOptions& options) { return Tour(api, options).run(); }

}  // namespace demo
