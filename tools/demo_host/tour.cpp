// The scripted tour: see tour.h.
#include "tour.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "browser_standin/browser_standin.h"
#include "host_harness/event_log.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"

namespace demo {
namespace {

using crateway::harness::EntryPoints;
using crateway::harness::EventLog;
using crateway::harness::HostRecorder;
using crateway::harness::LoginOutcome;
using crateway::harness::ResultEvent;
using crateway::harness::StatusEvent;
using crateway::harness::TrackEvent;

// Slot passed to each plug-in call in this file, so the tour drives a single session.
// demo_slot_start takes its slot as a parameter and does not depend on this value.
constexpr int32_t kSlot = 0;
constexpr const char* kClientId = "crateway-demo-host-0123456789abcdef";
constexpr const char* kRedirectUri = "crateway-demo://login";
// Limit for one wait, not for a whole step. follow_download starts it afresh for each event, so a
// slow download may take far longer than 20 s as long as callbacks keep coming.
constexpr auto kWait = std::chrono::seconds(20);

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Malformed or empty text gives a null pointer rather than an exception. Callers pass that null
// straight on, because the cJSON lookups used here accept null and answer null, false or size 0.
JsonPtr parse(const std::string& text) {
  return JsonPtr(cJSON_Parse(text.c_str()), cJSON_Delete);
}

// Returns a pointer into the cJSON tree, valid only while the owning JsonPtr lives. A missing
// member, a null object and a value that is not a string all give "", so the result can go
// straight to printf.
const char* text_of(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) ? item->valuestring : "";
}

// The entries of a paged answer's "results", or of a bare array (an offline copy).
const cJSON* entries_of(const cJSON* answer) {
  // A bare array is its own list of entries. For anything else the lookup below may give null,
  // which the callers' loops and size calls treat as an empty list.
  if (cJSON_IsArray(answer)) {
    return answer;
  }
  return cJSON_GetObjectItemCaseSensitive(answer, "results");
}

// Prints at most limit entries, then "..." if there are more. With limit 5 and six entries, shown
// is 5 when the sixth comes up, so that one prints the dots and ends the loop; with exactly five
// entries no dots appear.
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
    // Both shapes end up in shown_track, so the lookups below need not know whether the list came
    // from a search or a playlist.
    const cJSON* shown_track = inner ? inner : track;
    std::string artists;
    const cJSON* artist = nullptr;
    cJSON_ArrayForEach(artist, cJSON_GetObjectItemCaseSensitive(shown_track, "artists")) {
      artists += (artists.empty() ? "" : ", ") + std::string(text_of(artist, "name"));
    }
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(shown_track, "id");
    // An entry without a numeric id is printed with id 0 instead of being skipped, so the listing
    // still shows how many entries arrived.
    std::printf("      %6.0f  %-32s %s\n", cJSON_IsNumber(id) ? id->valuedouble : 0.0,
                text_of(shown_track, "name"), artists.c_str());
  }
}

// Walks the plug-in through a scripted DJ session and prints each call (->) and answer (<-). Calls
// go out on this thread; answers come back through the HostRecorder logs, which the two cursors
// read, and are matched to their call by an opaque tag. Steps share state: search() fills
// found_tracks_ for the deck and locker steps, and received_before_ is the baseline for the
// closing report.
class Tour {
 public:
  Tour(const EntryPoints& api, const TourOptions& options) : api_(api), options_(options) {}

  // The exit code reflects the login alone: later steps print what went wrong and return, and the
  // result stays 0. The order matters, since search() must come before the steps that use
  // track_at, and what_the_service_saw() relies on the reader that decks() left idle.
  int run() {
    std::printf("-> crateway_init(slot %d, data folder %s)\n", kSlot, options_.data_folder.c_str());
    const bool logged_in = log_in();
    if (logged_in) {
      if (options_.service_running) {
        // Taken before anything is played, so that the final report can tell this run's events
        // from those already on the service.
        received_before_ = what_the_service_holds();
        search();
        playlists();
        decks();
        jump_ahead();
        shared_link();
        locker();
        what_the_service_saw();
      } else {
        // With the service stopped, the tour keeps to what the plug-in can answer by itself: the
        // stored playlists and the locker.
        playlists();
        play_from_locker();
      }
    }
    std::printf("-> crateway_close(slot %d)\n", kSlot);
    // Reached after a failed login too, so the slot is closed on either path.
    api_.close(kSlot);
    return logged_in ? 0 : 1;
  }

 private:
  bool log_in() {
    // The harness runs the login exchange; this method supplies the slot's settings and a printer
    // for each status. The CA file is passed separately because demo_slot_start does not include
    // it.
    const LoginOutcome outcome = crateway::harness::log_in(
        api_, HostRecorder::instance(), demo_slot_start(kSlot, options_),
        {options_.ca_file, std::nullopt},
        [](const StatusEvent& status) {
          std::printf("<- status %d: %s\n", status.code, status.text.c_str());
          if (status.code == CRATEWAY_STATUS_AUTHORIZE) {
            std::printf(
                "   (the host opens this page in a browser; the service approves at once,\n"
                "    and the host hands the code from the redirection to crateway_login)\n");
          }
        },
        kWait);
    // Only these two outcomes need a line of their own here; the statuses have already been
    // printed by the callback above.
    if (outcome == LoginOutcome::no_answer) {
      std::printf("<- no answer from the plug-in\n");
    } else if (outcome == LoginOutcome::no_code) {
      std::printf("   the browser got no code back\n");
    }
    return crateway::harness::logged_in(outcome);
  }

  std::optional<ResultEvent> query(const std::string& path, const char* const* names,
                                   const char* const* values, int32_t count) {
    // The tag is a running number dressed as a pointer and is never dereferenced here.
    // Pre-increment makes the first one 1, so no request carries a null tag. Deck tags such as 0xA
    // may equal a request number without harm, as track callbacks arrive in a separate log.
    void* tag = reinterpret_cast<void*>(++requests_);
    api_.query(kSlot, path.c_str(), tag, CRATEWAY_METHOD_GET, names, values, count, nullptr,
               nullptr, 0, nullptr);
    return wait_result(tag);
  }

  // The answer tagged `tag`; answers to earlier questions are passed over.
  std::optional<ResultEvent> wait_result(void* tag) {
    // Moves the shared results_ cursor forward, so answers must be waited for in the order the
    // questions were asked. A late answer to a question that timed out is skipped here by its tag.
    return results_.next([tag](const ResultEvent& result) { return result.user_data == tag; },
                         kWait);
  }

  // offline_list is set for locker listings and leaves out the "served from the local copy"
  // remark. On an error code the body is printed as plain text and not parsed.
  void print_result(const ResultEvent& result, int limit, bool offline_list = false) {
    const std::string body = result.body.value_or("");
    if (result.code != CRATEWAY_RESULT_OK) {
      std::printf("<- result %d: %s\n", result.code, body.c_str());
      return;
    }
    const std::string next = result.next.value_or("");
    std::printf("<- result 0: count %d, per_page %d, page %d of %d%s%s%s\n", result.count,
                result.per_page, result.page, result.pages, next.empty() ? "" : ", next ",
                next.c_str(),
                result.answered_locally() && !offline_list ? " (served from the local copy)" : "");
    JsonPtr answer = parse(body);
    print_tracks(entries_of(answer.get()), limit);
  }

  // The first search result is played, the second goes into the locker.
  int64_t track_at(size_t index) const {
    // Falls back to fixed ids when the search found too few tracks: with an empty list, index 0
    // gives 1001 and index 2 gives 1003. Later steps can therefore run even if the search got no
    // answer.
    return index < found_tracks_.size() ? found_tracks_[index] : 1001 + static_cast<int64_t>(index);
  }

  void remember_tracks(const std::string& body) {
    JsonPtr answer = parse(body);
    const cJSON* track = nullptr;
    cJSON_ArrayForEach(track, entries_of(answer.get())) {
      const cJSON* id = cJSON_GetObjectItemCaseSensitive(track, "id");
      // Entries without a numeric id are left out, so positions in found_tracks_ count usable
      // tracks and may differ from positions in the printed list.
      if (cJSON_IsNumber(id)) {
        found_tracks_.push_back(static_cast<int64_t>(id->valuedouble));
      }
    }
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
    // Only the first page is remembered; the second is just printed. An error answer has no
    // entries to add, and track_at then uses its fixed ids.
    remember_tracks(first->body.value_or(""));
    if (first->next && !first->next->empty()) {
      std::printf("-> crateway_query(\"%s\")  (the next page, passed back as it came)\n",
                  first->next->c_str());
      // The next value goes in as the path with no parameters added, because it already describes
      // the whole request for the following page.
      if (const auto second = query(*first->next, nullptr, nullptr, 0)) {
        print_result(*second, 5);
      }
    }
  }

  // Lists the user's playlists, then asks for the tracks of the first one. It serves the runs with
  // and without the service, so the answer may be a paged object or a bare array; entries_of takes
  // care of both.
  void playlists() {
    std::printf("-> crateway_get_playlist(kind 0: the user's playlists)\n");
    void* tag = reinterpret_cast<void*>(++requests_);
    api_.get_playlist(kSlot, CRATEWAY_PLAYLIST_LIST, 0, tag);
    const auto list = wait_result(tag);
    // No answer within kWait and an answer with an error code end the step alike; the first is
    // printed as result -1.
    if (!list || list->code != CRATEWAY_RESULT_OK) {
      std::printf("<- result %d: %s\n", list ? list->code : -1,
                  list ? list->body.value_or("").c_str() : "");
      return;
    }
    JsonPtr answer = parse(list->body.value_or(""));
    const cJSON* entries = entries_of(answer.get());
    std::printf("<- result 0: %d playlists%s\n", cJSON_GetArraySize(entries),
                list->answered_locally() ? " (served from the local copy)" : "");
    const cJSON* playlist = nullptr;
    cJSON_ArrayForEach(playlist, entries) {
      std::printf("      %s (updated %s)\n", text_of(playlist, "name"),
                  text_of(playlist, "updated_on"));
    }
    const cJSON* first = cJSON_GetArrayItem(entries, 0);
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(first, "id");
    // Also covers an empty or unreadable list: first is then null, the id lookup gives null, and
    // the step ends without asking for tracks.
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

  // Waits for the track callback of user_data with `code`, printing progress as a bar on the
  // way; returns the last event seen.
  std::optional<TrackEvent> follow_download(void* user_data, const char* deck) {
    // Starts at -1 so that the very first event prints a bar even at 0 %. After that a line
    // appears only when the tenth changes, however many progress callbacks come in.
    int last_tenth = -1;
    for (;;) {
      const auto event = tracks_.next(
          [user_data](const TrackEvent& track) { return track.user_data == user_data; }, kWait);
      if (!event) {
        std::printf("   %s: no news of the download\n", deck);
        return std::nullopt;
      }
      if (event->code == CRATEWAY_LOAD_PROGRESS || event->code == CRATEWAY_LOAD_COMPLETE) {
        // Integer division rounds down: 3,500,000 of 10,000,000 bytes gives 3, drawn as three
        // marks and 30 %. An event without a total counts as 10, which avoids a division by zero
        // and draws a full bar.
        const int tenth = event->total > 0 ? 10 * event->available / event->total : 10;
        if (tenth != last_tenth) {
          last_tenth = tenth;
          std::printf("   %s [%-10s] %3d%%  %d of %d bytes readable\n", deck,
                      std::string(static_cast<size_t>(tenth), '#').c_str(), tenth * 10,
                      event->available, event->total);
        }
      }
      // Any code other than progress ends the wait, failures included, so callers must compare the
      // returned code with CRATEWAY_LOAD_COMPLETE before relying on the track.
      if (event->code != CRATEWAY_LOAD_PROGRESS) {
        return event;
      }
    }
  }

  // Reads the track from the start until the end flag, as a deck's audio engine would.
  int64_t read_to_end(crateway_reader* reader) {
    std::vector<uint8_t> block(65536);
    uint8_t end_flag = 0;
    int64_t position = 0;
    // waits counts pauses over the whole read and is not reset when data arrives. At 2000 pauses
    // of 5 ms, about 10 s of waiting in total, the loop gives up and the bytes read so far are
    // returned.
    for (int waits = 0; waits < 2000;) {
      const int32_t got =
          api_.readtrack(kSlot, reader, block.data(), static_cast<int32_t>(position),
                         static_cast<int32_t>(block.size()), &end_flag);
      if (got > 0) {
        // Advances by what was delivered, not by the block size, so a short read is continued
        // exactly where it stopped.
        position += got;
      } else if (got == -2 && end_flag) {
        break;
      } else if (got == -2) {
        ++waits;  // not arrived yet
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else {
        std::printf("   read failed with %d\n", got);
        break;
      }
    }
    return position;
  }

  // Reports positions as a playing deck does: in real time for a few seconds, then faster.
  void play(int64_t track, int32_t seconds_real_time, int32_t seconds_fast) {
    int32_t position = 0;
    // Each step reports another 100 ms of track time. For play(track, 3, 20) that is 230 steps up
    // to 23,000 ms: 30 steps at 100 ms take 3 s, and the other 200 at 5 ms take about 1 s.
    for (int32_t step = 0; step < (seconds_real_time + seconds_fast) * 10; ++step) {
      api_.reportPosition(kSlot, track, position += 100);
      std::this_thread::sleep_for(
          std::chrono::milliseconds(step < seconds_real_time * 10 ? 100 : 5));
    }
    std::printf("   played %d ms of track %lld (%d s in real time, then faster)\n", position,
                static_cast<long long>(track), seconds_real_time);
  }

  void decks() {
    const int64_t track = track_at(0);
    std::printf("-> crateway_opentrack(deck A, track %lld)\n", static_cast<long long>(track));
    // Taken before the open, so the printed delay includes the time spent inside opentrack itself.
    const auto opened = std::chrono::steady_clock::now();
    void* deck_a_tag = reinterpret_cast<void*>(0xA);
    crateway_reader* deck_a = api_.opentrack(kSlot, track, deck_a_tag);
    if (deck_a == nullptr) {
      std::printf("<- refused\n");
      return;
    }
    uint8_t first_bytes[4096];
    uint8_t end_flag = 0;
    int32_t got = -2;
    // Polls offset 0 every millisecond while the answer is -2. This happens before
    // follow_download, to show that a deck can start reading without waiting for the whole track.
    while ((got = api_.readtrack(kSlot, deck_a, first_bytes, 0, sizeof first_bytes, &end_flag)) ==
           -2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("   deck A reads its first %d bytes %.1f ms after the open\n", got,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened)
                    .count());
    const auto done = follow_download(deck_a_tag, "deck A");
    if (!done || done->code != CRATEWAY_LOAD_COMPLETE) {
      std::printf("<- track %d\n", done ? done->code : -1);
      return;
    }
    std::printf("-> crateway_track_addref: deck B plays the same reader\n");
    // The second deck gets its own reference to the same reader instead of a second open. That is
    // why two closes follow: one for the open and one for this call.
    api_.track_addref(kSlot, deck_a);
    std::printf("   deck B reads %lld bytes to the end\n",
                static_cast<long long>(read_to_end(deck_a)));
    // The reported positions are what the service later shows as play time and heartbeats in
    // what_the_service_saw.
    play(track, 3, 20);
    std::printf("-> crateway_closetrack x2 (deck A and deck B)\n");
    api_.closetrack(kSlot, deck_a);
    api_.closetrack(kSlot, deck_a);
    std::printf("   the reader stays open 10 s for a deck that loads the track again\n");
  }

  // A page of the service's test routes, parsed; null when it cannot be read.
  JsonPtr service_page(const std::string& path) const {
    // Some callers want the parsed page, others call this only for the effect of the route and
    // drop the result. The null case names cJSON_Delete explicitly because a unique_ptr with a
    // function pointer as deleter cannot be built without one.
    const auto text = crateway::standin::fetch_page(options_.service_url + path, options_.ca_file);
    return text ? parse(*text) : JsonPtr(nullptr, cJSON_Delete);
  }

  // Returns a running count that includes earlier sends, so callers take a reading before the open
  // and subtract it. -1 means the count could not be read.
  int64_t audio_sent(int64_t track) const {
    const JsonPtr answer = service_page("/_test/audio/" + std::to_string(track));
    const cJSON* sent = cJSON_GetObjectItemCaseSensitive(answer.get(), "bytes_sent");
    return cJSON_IsNumber(sent) ? static_cast<int64_t>(sent->valuedouble) : -1;
  }

  // Deck B loads a long track on a slow line and jumps to 80 % while the track still arrives:
  // the plug-in fetches the bytes there before the download from the start gets near them.
  void jump_ahead() {
    const char* names[] = {"q"};
    const char* values[] = {"Benchmark Ten"};
    std::printf("-> crateway_query(\"/catalog/search/\", q=Benchmark Ten)\n");
    const auto found = query("/catalog/search/", names, values, 1);
    const JsonPtr answer = parse(found ? found->body.value_or("") : "");
    const cJSON* id =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(entries_of(answer.get()), 0), "id");
    if (!cJSON_IsNumber(id)) {
      std::printf("<- no such track\n");
      return;
    }
    const auto track = static_cast<int64_t>(id->valuedouble);
    // Must be set before the open, or the track could arrive before the jump. Both ways out of
    // this method after this point set the rate to 0 again, and a new early return has to do the
    // same.
    service_page("/_test/audio-rate/1000000");
    const int64_t sent_before = audio_sent(track);
    std::printf("-> crateway_opentrack(deck B, track %lld), the service sending 1 MB/s\n",
                static_cast<long long>(track));
    void* tag = reinterpret_cast<void*>(0xB1);
    crateway_reader* deck_b = api_.opentrack(kSlot, track, tag);
    EventLog<TrackEvent>::Cursor events(HostRecorder::instance().track_log());
    // Waits for an event that carries a total, since the cue below is computed from it. A cursor
    // of its own keeps this search apart from the one follow_download uses.
    const auto first = events.next(
        [tag](const TrackEvent& event) { return event.user_data == tag && event.total > 0; },
        kWait);
    if (deck_b == nullptr || !first) {
      std::printf("<- the track did not start\n");
      service_page("/_test/audio-rate/0");
      return;
    }
    // Dividing first keeps the product within 32 bits for any total: 10,000,000 gives 1,000,000
    // and then a cue of 8,000,000. The rounding moves the cue by a few bytes at most.
    const int32_t cue = first->total / 10 * 8;
    std::printf("   deck B jumps to 80 %% (byte %d of %d) while %d bytes are readable%s\n", cue,
                first->total, first->available,
                first->code == CRATEWAY_LOAD_COMPLETE ? " (the track is stored)" : "");
    const auto jumped = std::chrono::steady_clock::now();
    std::vector<uint8_t> buffer(17640);  // 100 ms of CD audio
    uint8_t end_flag = 0;
    int32_t got = -2;
    // Retries while the bytes at the cue are missing, but for no longer than kWait; after that got
    // is still -2 and is printed as such.
    while ((got = api_.readtrack(kSlot, deck_b, buffer.data(), cue,
                                 static_cast<int32_t>(buffer.size()), &end_flag)) == -2 &&
           std::chrono::steady_clock::now() - jumped < kWait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf(
        "   deck B reads %d bytes there %.0f ms later; the service has sent %lld bytes of it\n",
        got,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - jumped)
            .count(),
        static_cast<long long>(audio_sent(track) - sent_before));
    // Plays on from the cue for two seconds, a read every 100 ms as an audio engine would.
    int32_t position = cue;
    int found_bytes = 0;
    for (int tick = 0; tick < 20; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int32_t read = api_.readtrack(kSlot, deck_b, buffer.data(), position,
                                          static_cast<int32_t>(buffer.size()), &end_flag);
      // A read that finds nothing leaves position alone, so the next tick asks for the same bytes,
      // as a stalled deck would. Only successful reads count towards the 20.
      if (read > 0) {
        position += read;
        ++found_bytes;
      }
    }
    std::printf("   deck B plays 2 s from 80 %%: %d of 20 reads found their bytes\n", found_bytes);
    service_page("/_test/audio-rate/0");
    // A track that was complete at its first event has no closing event to wait for; without this
    // branch the wait below could run its full 20 s for nothing.
    if (first->code == CRATEWAY_LOAD_COMPLETE) {
      std::printf("<- track callback 0 came with the open: the stored track needed no fetch\n");
    } else {
      const auto end = events.next(
          [tag](const TrackEvent& event) {
            return event.user_data == tag && event.code != CRATEWAY_LOAD_PROGRESS;
          },
          kWait);
      std::printf(
          "<- track callback %d: the rest filled in around the jump; %lld bytes sent for a "
          "track of %d\n",
          end ? end->code : -1, static_cast<long long>(audio_sent(track) - sent_before),
          first->total);
    }
    api_.closetrack(kSlot, deck_b);
  }

  // The latest readable count and total of every track callback tag, from the recorder's log.
  static std::pair<int32_t, int32_t> readable_of(void* tag) {
    // Later events overwrite earlier ones, so the last match wins; a tag without any sized event
    // gives {0, 0}. Going through the recorder's log instead of tracks_ leaves that cursor where
    // it was.
    std::pair<int32_t, int32_t> latest{0, 0};
    for (const TrackEvent& event : HostRecorder::instance().tracks()) {
      if (event.user_data == tag && event.total > 0) {
        latest = {event.available, event.total};
      }
    }
    return latest;
  }

  // The product is computed in 64 bits because 100 times a count above about 21 million bytes
  // would overflow 32. The result rounds down, and {0, 0} gives 0 rather than a division by zero.
  static int percent(std::pair<int32_t, int32_t> readable) {
    return readable.second > 0 ? static_cast<int>(int64_t{100} * readable.first / readable.second)
                               : 0;
  }

  // Seconds of audio readable from byte `from` on, up to `limit` seconds, at `bytes_per_second`.
  double margin_of(crateway_reader* reader, int32_t from, double bytes_per_second,
                   double limit) const {
    uint8_t byte = 0;
    uint8_t end_flag = 0;
    int64_t ahead = 0;
    const auto most = static_cast<int64_t>(limit * bytes_per_second);
    // Probes a single byte every 16 KiB until one is not readable, so the margin is accurate to
    // about 0.4 s at 40,000 bytes per second. A limit of 90 s makes most 3,600,000 and needs at
    // most 220 probes; the last step overshoots slightly, hence the min below.
    while (ahead < most && api_.readtrack(kSlot, reader, &byte, static_cast<int32_t>(from + ahead),
                                          1, &end_flag) > 0) {
      ahead += 16 * 1024;
    }
    return std::min(limit, static_cast<double>(ahead) / bytes_per_second);
  }

  // Deck A plays a 10 MB track of 320 kbit/s audio while decks B, C and D preload theirs, each
  // answer at 1 MB/s: the plug-in holds the preloads until deck A has 30 s of audio ahead of its
  // position, then lets them go on.
  void shared_link() {
    const char* names[] = {"q", "per_page"};
    const char* values[] = {"Benchmark Deck", "10"};
    std::printf("-> crateway_query(\"/catalog/search/\", q=Benchmark Deck)\n");
    const auto found = query("/catalog/search/", names, values, 2);
    const JsonPtr answer = parse(found ? found->body.value_or("") : "");
    std::vector<int64_t> tracks;
    const cJSON* track = nullptr;
    cJSON_ArrayForEach(track, entries_of(answer.get())) {
      const cJSON* id = cJSON_GetObjectItemCaseSensitive(track, "id");
      const cJSON* length = cJSON_GetObjectItemCaseSensitive(track, "length_ms");
      // Picks the tracks of exactly 250 s, the length for which kBytesPerSecond below holds. Other
      // search hits would make the printed seconds wrong.
      if (cJSON_IsNumber(id) && cJSON_IsNumber(length) && length->valuedouble == 250000) {
        tracks.push_back(static_cast<int64_t>(id->valuedouble));
      }
    }
    if (tracks.size() < 4) {
      std::printf("<- the four deck tracks are not in the catalogue\n");
      return;
    }
    service_page("/_test/audio-rate/1000000");
    std::printf("-> crateway_opentrack x4: deck A plays track %lld, decks B, C and D preload\n",
                static_cast<long long>(tracks[0]));
    // One tag per deck, different from those of the other steps, so that readable_of can tell the
    // four downloads apart.
    std::array<void*, 4> tags = {reinterpret_cast<void*>(0xD0A), reinterpret_cast<void*>(0xD0B),
                                 reinterpret_cast<void*>(0xD0C), reinterpret_cast<void*>(0xD0D)};
    // Starts with null readers. A refused open leaves its entry null: for deck A the playing loop
    // is then skipped, and the closing loop passes over it.
    std::array<crateway_reader*, 4> readers{};
    for (size_t deck = 0; deck < 4; ++deck) {
      readers[deck] = api_.opentrack(kSlot, tracks[deck], tags[deck]);
    }
    constexpr double kBytesPerSecond = 40000;  // 10 MB in 250 s
    const auto start = std::chrono::steady_clock::now();
    int32_t position = 0;
    // 40 ticks of 100 ms play about 4 s, and every fifth tick prints a line, which makes eight
    // lines.
    for (int tick = 1; tick <= 40 && readers[0] != nullptr; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      uint8_t byte = 0;
      uint8_t end_flag = 0;
      // One byte at the play position stands for the whole 4,000-byte step. If it is not readable,
      // the position stays put and deck A stalls until the data comes.
      if (api_.readtrack(kSlot, readers[0], &byte, position, 1, &end_flag) > 0) {
        position += static_cast<int32_t>(kBytesPerSecond / 10);  // 100 ms of audio played
      }
      // Converts bytes to milliseconds: 4,000 bytes are 100 ms. Multiplying by 1000.0 moves the
      // sum into floating point, where it cannot overflow. The report goes out on stalled ticks as
      // well, repeating the old position.
      api_.reportPosition(kSlot, tracks[0],
                          static_cast<int32_t>(position * 1000.0 / kBytesPerSecond));
      if (tick % 5 == 0) {
        std::printf(
            "   %4.1f s: deck A %5.1f s ahead of its position; preloads B %3d %%, "
            "C %3d %%, D %3d %%\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            margin_of(readers[0], position, kBytesPerSecond, 90), percent(readable_of(tags[1])),
            percent(readable_of(tags[2])), percent(readable_of(tags[3])));
      }
    }
    std::printf("   (below 20 s ahead the preloads wait; from 30 s ahead they go on)\n");
    service_page("/_test/audio-rate/0");
    std::printf("-> crateway_closetrack x4\n");
    for (crateway_reader* reader : readers) {
      if (reader != nullptr) {
        api_.closetrack(kSlot, reader);
      }
    }
  }

  // Adds the second search result, then lists the locker. The add is followed through track
  // callbacks like a deck's download, and waiting for its end before asking for the list lets the
  // new entry show up in it.
  void locker() {
    const int64_t track = track_at(1);
    std::printf("-> crateway_offline(track %lld, add to the locker)\n",
                static_cast<long long>(track));
    void* tag = reinterpret_cast<void*>(0x10C);
    api_.offline(kSlot, track, CRATEWAY_OFFLINE_ADD, tag);
    const auto done = follow_download(tag, "locker");
    std::printf("<- track callback %d\n", done ? done->code : -1);
    std::printf("-> crateway_get_playlist(kind 2: the offline locker)\n");
    void* list_tag = reinterpret_cast<void*>(++requests_);
    api_.get_playlist(kSlot, CRATEWAY_PLAYLIST_OFFLINE, 0, list_tag);
    if (const auto list = wait_result(list_tag)) {
      print_result(*list, 5, true);
    }
  }

  // The pause of 11 s outlasts the 10 s for which a closed reader stays open, and the open that
  // follows is what makes the idle reader close and its play event go out. This step therefore has
  // to come after decks().
  void what_the_service_saw() {
    // The events thread posts each event shortly after its reader closes; give it a moment.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    std::printf("-> crateway_opentrack (another deck): the idle reader of deck A closes now\n");
    void* tag = reinterpret_cast<void*>(0xB);
    crateway_reader* other = api_.opentrack(kSlot, track_at(2), tag);
    follow_download(tag, "deck B");
    api_.closetrack(kSlot, other);
    api_.closetrack(kSlot, other);
    // Leaves time for the play event to reach the service before its records are read again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ServiceRecords now = what_the_service_holds();
    // The service keeps what earlier runs sent it, first in its lists: label what this run added.
    const int earlier_events = cJSON_GetArraySize(received_before_.play_events.get());
    // Both counts are 0 if the first snapshot could not be read, and everything found now is then
    // labelled as this run's.
    const int earlier_heartbeats = cJSON_GetArraySize(received_before_.heartbeats.get());
    std::printf("   what the service received (it keeps what earlier runs sent):\n");
    int index = 0;
    const cJSON* event = nullptr;
    cJSON_ArrayForEach(event, now.play_events.get()) {
      const cJSON* item = cJSON_GetObjectItemCaseSensitive(event, "item_id");
      const cJSON* played = cJSON_GetObjectItemCaseSensitive(event, "play_time_seconds");
      // Labels by position: with three events before the tour and five now, indexes 0 to 2 are
      // from earlier runs and 3 and 4 from this one. The heatmap is cut to its first 40
      // characters.
      std::printf("      play event from %s: track %.0f played %.0f s, heatmap %.40s...\n",
                  index++ < earlier_events ? "an earlier run" : "this run",
                  cJSON_IsNumber(item) ? item->valuedouble : 0.0,
                  cJSON_IsNumber(played) ? played->valuedouble : 0.0, text_of(event, "heatmap"));
    }
    std::printf("      heartbeats while playing: %d from this run, %d from earlier runs\n",
                cJSON_GetArraySize(now.heartbeats.get()) - earlier_heartbeats, earlier_heartbeats);
  }

  // The reference service's records of play events and heartbeats (empty lists when they
  // cannot be read).
  struct ServiceRecords {
    // The deleter has to be named here, as JsonPtr has no default constructor; this lets Tour hold
    // a ServiceRecords before anything has been fetched.
    JsonPtr play_events{nullptr, cJSON_Delete};
    JsonPtr heartbeats{nullptr, cJSON_Delete};
  };

  ServiceRecords what_the_service_holds() const {
    // A page that cannot be fetched, is not valid JSON or is not an array turns into an empty
    // array, so the caller can count and loop without checks.
    const auto list = [this](const char* page) {
      const auto text =
          crateway::standin::fetch_page(options_.service_url + page, options_.ca_file);
      JsonPtr parsed = parse(text ? *text : "[]");
      return cJSON_IsArray(parsed.get()) ? std::move(parsed) : parse("[]");
    };
    return {list("/_test/play-events"), list("/_test/heartbeats")};
  }

  void play_from_locker() {
    const int64_t track = 1001;
    std::printf("-> crateway_get_playlist(kind 2: the offline locker)\n");
    void* list_tag = reinterpret_cast<void*>(++requests_);
    api_.get_playlist(kSlot, CRATEWAY_PLAYLIST_OFFLINE, 0, list_tag);
    const auto list = wait_result(list_tag);
    if (!list) {
      return;
    }
    print_result(*list, 5, true);
    JsonPtr answer = parse(list->body.value_or(""));
    // Reads the answer as a bare array, the form of an offline copy, and takes the id from the
    // entry's track member. If either is absent the lookups give null and the fixed id 1001 is
    // used.
    const cJSON* first = cJSON_GetArrayItem(answer.get(), 0);
    const cJSON* id =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(first, "track"), "id");
    const int64_t stored = cJSON_IsNumber(id) ? static_cast<int64_t>(id->valuedouble) : track;
    std::printf("-> crateway_opentrack(deck A, locker track %lld) without network\n",
                static_cast<long long>(stored));
    void* tag = reinterpret_cast<void*>(0xA);
    crateway_reader* reader = api_.opentrack(kSlot, stored, tag);
    const auto done = follow_download(tag, "deck A");
    // Reads only after the load is reported complete, so read_to_end should not have to wait for
    // bytes.
    if (reader != nullptr && done && done->code == CRATEWAY_LOAD_COMPLETE) {
      std::printf("   deck A reads %lld bytes to the end\n",
                  static_cast<long long>(read_to_end(reader)));
    }
    api_.closetrack(kSlot, reader);
    api_.closetrack(kSlot, reader);
  }

  // References, not copies: the caller's entry points and options must outlive the Tour. run_tour
  // meets this by using the object within a single expression.
  const EntryPoints& api_;
  const TourOptions& options_;
  EventLog<ResultEvent>::Cursor results_{HostRecorder::instance().result_log()};
  EventLog<TrackEvent>::Cursor tracks_{HostRecorder::instance().track_log()};
  // Source of the tags for queries and playlist requests. It only grows, so a tag is not used
  // twice in a run and a late answer cannot pass for a newer one.
  intptr_t requests_ = 0;
  std::vector<int64_t> found_tracks_;
  ServiceRecords received_before_;
};

}  // namespace

// Sits outside the unnamed namespace, so other parts of the host can start a slot with the same
// client settings. Members of SlotStart not assigned here keep their defaults.
crateway::harness::SlotStart demo_slot_start(int32_t slot, const TourOptions& options) {
  crateway::harness::SlotStart start;
  start.slot = slot;
  start.data_folder = options.data_folder;
  start.client_id = kClientId;
  start.redirect_uri = kRedirectUri;
  start.key_block = options.key_block;
  return start;
}

// The Tour lives until run() returns, which keeps its cursors and remembered tracks private to one
// run.
int run_tour(const EntryPoints& api, const TourOptions& options) {
  return Tour(api, options).run();
}

}  // namespace demo
