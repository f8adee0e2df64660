// The interactive prompt of the demo host: see interactive_session.h.
#include "interactive_session.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "browser_standin/browser_standin.h"
#include "catalog_listing.h"
#include "command_parser.h"
#include "deck_model.h"
#include "deck_player.h"
#include "deck_view.h"
#include "host_harness/event_log.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "line_reader.h"
#include "track_calls.h"

namespace demo {
namespace {

namespace harness = crateway::harness;

constexpr int32_t kSlot = 0;
// Text, because the query's parameter values are passed as strings.
constexpr const char* kPageSize = "10";
constexpr auto kWait = std::chrono::seconds(20);
constexpr auto kFirstStatusWait = std::chrono::seconds(5);

char deck_letter(int deck) {
  return static_cast<char>('A' + deck);
}

// The decks live until the process ends: the recorder's hooks write into them, and the plug-in's
// threads may still report after crateway_close.
DeckModel& session_decks() {
  static DeckModel* const decks = new DeckModel();
  return *decks;
}

// Runs one command at a time on the prompt's thread. Handlers ask the plug-in and wait for the
// tagged answer, while downloads and play threads go on in the background through the deck model.
// The last lists, page paths and login state are kept between commands and touched by this thread
// alone, so they need no lock.
class InteractiveSession {
 public:
  InteractiveSession(const harness::EntryPoints& api, const TourOptions& options)
      : api_(api),
        options_(options),
        decks_(session_decks()),
        track_calls_(api, kSlot),
        input_(STDIN_FILENO) {
    // Each player sits behind a pointer because its mutex and thread make it impossible to copy or
    // move into the array.
    for (int deck = 0; deck < kDeckCount; ++deck) {
      players_[deck] = std::make_unique<DeckPlayer>(deck, decks_, track_calls_);
    }
  }

  // The order matters: hooks, recorder, plug-in start, prompt loop, then decks and slot. Returns 0
  // both after `quit` and at the end of the input.
  int run() {
    // The hooks only update the deck model and return, as a host must never block the
    // plug-in's threads; the prompt takes statuses and answers between commands.
    harness::HostRecorder& recorder = harness::HostRecorder::instance();
    // The hooks capture this reference to the lasting model and not the session, which is gone
    // when run_interactive returns.
    DeckModel& decks = decks_;
    // Stopping happens here, on the reporting thread, because the prompt may be blocked waiting
    // for a line; note only prints the message later.
    recorder.set_status_hook([&decks](const harness::StatusEvent& status) {
      if (status.code == CRATEWAY_STATUS_STOP_PLAYBACK) {
        decks.stop_all();
      }
    });
    recorder.set_track_hook([&decks](const harness::TrackEvent& track) {
      decks.record_load(track.user_data, track.track_id, track.code, track.total, track.available);
    });
    // Attached before the slot starts, so that the recorder is in place for the first status and
    // for early track reports.
    recorder.attach(api_, kSlot);
    std::printf("-> crateway_init(slot %d, data folder %s)\n", kSlot, options_.data_folder.c_str());
    harness::init_slot(api_, demo_slot_start(kSlot, options_));
    // Gives the start a moment to report, so the hint below can mention `login`. After a timeout
    // the prompt opens anyway and late statuses are printed in the loop.
    if (const auto first = statuses_.next(kFirstStatusWait)) {
      note(*first);
    }
    std::printf("Type `help` for the commands%s.\n",
                authorize_url_.empty() ? "" : ", `login` to authorise in the browser stand-in");
    while (!quitting_) {
      // Statuses that arrive while the user types are shown here, before the next prompt, so they
      // do not break into the line being typed.
      print_statuses();
      std::printf("crateway> ");
      std::fflush(stdout);
      const auto line = input_.read_line();
      // The end of the input, such as Ctrl-D or the end of a piped script, leaves by the same path
      // as `quit`.
      if (!line) {
        std::printf("\n");
        break;
      }
      dispatch(parse_command(*line));
    }
    // Joins the play threads and closes the readers while the slot is still open, as both need the
    // plug-in.
    close_all_decks();
    std::printf("-> crateway_close(slot %d)\n", kSlot);
    api_.close(kSlot);
    return 0;
  }

 private:
  using Handler = void (InteractiveSession::*)(const Command&);
  // One row serves dispatch, the usage message and `help`, so a new command needs just a handler
  // and a row in the table.
  struct CommandSpec {
    const char* name;
    const char* usage;
    const char* what;
    Handler handler;
  };

  static const std::vector<CommandSpec>& commands() {
    static const std::vector<CommandSpec> table = {
        {"login", "login", "log in through the browser stand-in", &InteractiveSession::login},
        {"search", "search <words>", "search the catalogue", &InteractiveSession::search},
        {"next", "next", "the next page of the last list", &InteractiveSession::next_page},
        {"prev", "prev", "the previous page of the last list", &InteractiveSession::previous_page},
        {"playlists", "playlists", "list your playlists", &InteractiveSession::playlists},
        {"playlist", "playlist <n>", "the tracks of the n-th listed playlist",
         &InteractiveSession::playlist},
        {"open", "open <deck> <n|id>", "load the n-th listed track (or a track id) on deck A-D",
         &InteractiveSession::open},
        {"play", "play <deck>", "play the deck, reporting its position", &InteractiveSession::play},
        {"stop", "stop <deck>", "stop the deck", &InteractiveSession::stop},
        {"seek", "seek <deck> <seconds>", "move the deck's play position",
         &InteractiveSession::seek},
        {"close", "close <deck>", "unload the deck", &InteractiveSession::close},
        {"locker", "locker [add <n|id> | remove <n|id>]",
         "list the offline locker, or add or remove a track", &InteractiveSession::locker},
        {"logout", "logout", "log out and forget the stored login", &InteractiveSession::logout},
        {"decks", "decks", "live view of the decks (Enter returns)", &InteractiveSession::decks},
        {"help", "help", "this list", &InteractiveSession::help},
        {"quit", "quit", "close the plug-in and leave", &InteractiveSession::quit},
    };
    return table;
  }

  // The comparison is exact, but parse_command has already lowered the name, so `OPEN` works too.
  // A blank line does nothing.
  void dispatch(const Command& command) {
    if (command.name.empty()) {
      return;
    }
    for (const CommandSpec& spec : commands()) {
      if (command.name == spec.name) {
        (this->*spec.handler)(command);
        return;
      }
    }
    std::printf("unknown command `%s`; type `help`\n", command.name.c_str());
  }

  // Looks up the row by the name the user typed, so a handler can pass on its own command without
  // knowing its usage text.
  static void usage(const Command& command) {
    for (const CommandSpec& spec : commands()) {
      if (command.name == spec.name) {
        std::printf("usage: %s\n", spec.usage);
      }
    }
  }

  // ---- statuses and login

  void note(const harness::StatusEvent& notice) {
    std::printf("<- status %d: %s\n", notice.code, notice.text.c_str());
    switch (notice.code) {
      case CRATEWAY_STATUS_LOGIN_SUCCESS:
        logged_in_ = true;
        authorize_url_.clear();
        break;
      case CRATEWAY_STATUS_AUTHORIZE:
        logged_in_ = false;
        // For this code the status text is the page to open, not a message.
        authorize_url_ = notice.text;
        break;
      // Says nothing about the login, so logged_in_ and a pending URL are left alone.
      case CRATEWAY_STATUS_STOP_PLAYBACK:
        std::printf("   (another device of this user plays: every deck has stopped)\n");
        break;
      // Any other status counts as not logged in, but a pending authorisation URL is kept.
      default:
        logged_in_ = false;
        break;
    }
  }

  // A zero wait takes what is already there and returns without blocking.
  void print_statuses() {
    while (const auto notice = statuses_.next(std::chrono::milliseconds(0))) {
      note(*notice);
    }
  }

  // Notes statuses until one that ends a login step (success, authorise, failure, logout).
  void await_login_step() {
    while (const auto notice = statuses_.next(kWait)) {
      note(*notice);
      // A stop of playback can come in between and does not answer the login, so waiting goes on,
      // with a full kWait for the next status.
      if (notice->code != CRATEWAY_STATUS_STOP_PLAYBACK) {
        return;
      }
    }
    std::printf("   no answer from the plug-in\n");
  }

  // Goes through up to two steps: a call without a code, which either logs in or yields a URL,
  // then a call with the code the browser brought back. A URL already at hand, for example from
  // the start, skips the first step.
  void login(const Command&) {
    // Brings logged_in_ and the URL up to date before either is tested.
    print_statuses();
    if (logged_in_) {
      std::printf("already logged in\n");
      return;
    }
    if (authorize_url_.empty()) {
      // Resumes a stored login, or asks for authorisation with a fresh URL.
      std::printf("-> crateway_login(slot %d, null)\n", kSlot);
      api_.login(kSlot, nullptr);
      await_login_step();
      // Either the stored login was enough, or a failure or timeout left no URL to open.
      if (logged_in_ || authorize_url_.empty()) {
        return;
      }
    }
    std::printf("   (the browser stand-in opens the page; the service approves at once)\n");
    const auto code = crateway::standin::authorise_in_browser(authorize_url_, options_.ca_file);
    // A URL is used once. Should the browser or the login fail, the next `login` asks the plug-in
    // for a new one.
    authorize_url_.clear();
    if (!code) {
      std::printf("   the browser got no code back\n");
      return;
    }
    // Shows at most the first six characters of the code, so the full one does not end up in the
    // terminal's history.
    std::printf("-> crateway_login(slot %d, code %.6s...)\n", kSlot, code->c_str());
    api_.login(kSlot, code->c_str());
    await_login_step();
  }

  void logout(const Command&) {
    // The user's library closes with the login: no deck may keep a reader of it.
    close_all_decks();
    std::printf("-> crateway_logout(slot %d)\n", kSlot);
    // After a refusal no status is expected, so waiting for one would just hold the prompt for
    // kWait.
    if (api_.logout(kSlot) != CRATEWAY_OK) {
      std::printf("<- refused: no client\n");
      return;
    }
    await_login_step();
  }

  // ---- lists

  void* next_tag() { return reinterpret_cast<void*>(++requests_); }

  // Sends a GET and waits for its answer. Empty means refused, timed out or answered with an
  // error, and the reason has been printed by then, so callers simply return.
  std::optional<harness::ResultEvent> query(const std::string& path, const char* const* names,
                                            const char* const* values, int32_t count) {
    void* tag = next_tag();
    if (api_.query(kSlot, path.c_str(), tag, CRATEWAY_METHOD_GET, names, values, count, nullptr,
                   nullptr, 0, nullptr) == nullptr) {
      std::printf("<- refused: no client\n");
      return std::nullopt;
    }
    return wait_answer(tag);
  }

  std::optional<harness::ResultEvent> get_playlist(int32_t kind, int64_t playlist_id) {
    void* tag = next_tag();
    if (api_.get_playlist(kSlot, kind, playlist_id, tag) != CRATEWAY_OK) {
      std::printf("<- refused: no client\n");
      return std::nullopt;
    }
    return wait_answer(tag);
  }

  // The answer tagged `tag`; answers to earlier, abandoned questions are passed over.
  std::optional<harness::ResultEvent> wait_answer(void* tag) {
    // A question given up after 20 seconds may still be answered later; its older tag keeps that
    // answer from being taken for this one.
    auto answer = results_.next(
        [tag](const harness::ResultEvent& result) { return result.user_data == tag; }, kWait);
    if (!answer) {
      std::printf("   no answer from the plug-in\n");
    } else if (answer->code != CRATEWAY_RESULT_OK) {
      const std::string body = answer->body.value_or("");
      std::printf("<- result %d: %s\n", answer->code, body.empty() ? "(no body)" : body.c_str());
      // An error result is printed and turned into an empty one, so whoever gets an answer can
      // rely on its code being OK.
      return std::nullopt;
    }
    return answer;
  }

  // Lists the tracks of an answer, numbered for `open` and `locker add`, and keeps its pages.
  void show_tracks(const harness::ResultEvent& answer) {
    // Replaces the earlier list, so from here on row numbers in commands mean this one, whether it
    // came from a search, a playlist or the locker.
    tracks_ = tracks_in(answer.body.value_or(""));
    // An empty path stands for no such page; follow_page and the hint below both test for that.
    next_page_ = answer.next.value_or("");
    previous_page_ = answer.previous.value_or("");
    std::printf("<- %d track%s, page %d of %d%s\n", answer.count, answer.count == 1 ? "" : "s",
                answer.page, answer.pages,
                answer.answered_locally() ? " (from the library's local copy)" : "");
    for (size_t i = 0; i < tracks_.size(); ++i) {
      const ListedTrack& track = tracks_[i];
      // Rows count from 1 as the user types them. A length of 215,000 ms prints as 3:35, and an
      // unknown one as 0:00.
      std::printf("  %3zu  %7lld  %2lld:%02lld  %-40s %s\n", i + 1,
                  static_cast<long long>(track.id), static_cast<long long>(track.length_ms / 60000),
                  static_cast<long long>(track.length_ms / 1000 % 60), track.title.c_str(),
                  track.artists.c_str());
    }
    if (!next_page_.empty() || !previous_page_.empty()) {
      // The joining word appears only when both pages exist.
      std::printf("      %s%s%s\n", previous_page_.empty() ? "" : "`prev`",
                  next_page_.empty() || previous_page_.empty() ? "" : " and ",
                  next_page_.empty() ? "" : "`next`");
    }
  }

  void search(const Command& command) {
    if (command.words.empty()) {
      return usage(command);
    }
    // Must be a named variable: values holds a pointer into it that has to last until the query
    // returns.
    const std::string words = command.words_from(0);
    const char* names[] = {"q", "per_page"};
    const char* values[] = {words.c_str(), kPageSize};
    std::printf("-> crateway_query(\"/catalog/search/\", q=%s, per_page=%s)\n", words.c_str(),
                kPageSize);
    if (const auto answer = query("/catalog/search/", names, values, 2)) {
      show_tracks(*answer);
    }
  }

  // The path from the answer already carries its parameters, so none are added. It refers to
  // next_page_ or previous_page_, which show_tracks overwrites, and must not be used after that
  // call.
  void follow_page(const std::string& path, const char* which) {
    if (path.empty()) {
      std::printf("no %s page\n", which);
      return;
    }
    std::printf("-> crateway_query(\"%s\")\n", path.c_str());
    if (const auto answer = query(path, nullptr, nullptr, 0)) {
      show_tracks(*answer);
    }
  }

  void next_page(const Command&) { follow_page(next_page_, "next"); }
  void previous_page(const Command&) { follow_page(previous_page_, "previous"); }

  void playlists(const Command&) {
    std::printf("-> crateway_get_playlist(kind 0: your playlists)\n");
    const auto answer = get_playlist(CRATEWAY_PLAYLIST_LIST, 0);
    // On failure the earlier list stays, and its numbers still work with `playlist`.
    if (!answer) {
      return;
    }
    playlists_ = playlists_in(answer->body.value_or(""));
    std::printf("<- %zu playlists%s\n", playlists_.size(),
                answer->answered_locally() ? " (from the library's local copy)" : "");
    for (size_t i = 0; i < playlists_.size(); ++i) {
      std::printf("  %2zu  %-32s updated %s\n", i + 1, playlists_[i].name.c_str(),
                  playlists_[i].updated_on.c_str());
    }
  }

  void playlist(const Command& command) {
    const auto n = command.words.size() == 1 ? parse_integer(command.words[0]) : std::nullopt;
    if (!n) {
      return usage(command);
    }
    // Checked before subtracting 1, as 0 would otherwise turn into a huge index. Before the first
    // `playlists` the list is empty and every number ends here.
    if (*n < 1 || static_cast<size_t>(*n) > playlists_.size()) {
      std::printf("no playlist %lld listed; `playlists` lists them\n", static_cast<long long>(*n));
      return;
    }
    // The reference stays valid through the call below, because show_tracks replaces the track
    // list and not the playlists.
    const ListedPlaylist& chosen = playlists_[static_cast<size_t>(*n - 1)];
    std::printf("-> crateway_get_playlist(kind 1: tracks of \"%s\")\n", chosen.name.c_str());
    if (const auto answer = get_playlist(CRATEWAY_PLAYLIST_TRACKS, chosen.id)) {
      show_tracks(*answer);
    }
  }

  // ---- decks

  // A listed track by its number in the last list, or any track by its id.
  std::optional<ListedTrack> track_named(const std::string& word) const {
    const auto number = parse_integer(word);
    if (!number || *number < 1) {
      return std::nullopt;
    }
    if (static_cast<size_t>(*number) <= tracks_.size()) {
      return tracks_[static_cast<size_t>(*number - 1)];
    }
    // An id that is in the list brings its title and length along.
    for (const ListedTrack& track : tracks_) {
      if (track.id == *number) {
        return track;
      }
    }
    // Title and length stay empty; the view then says the track was not listed, and the length is
    // estimated from the size.
    ListedTrack unlisted;
    unlisted.id = *number;
    return unlisted;
  }

  // The deck named by the first of exactly word_count words; prints the usage otherwise.
  std::optional<int> deck_argument(const Command& command, size_t word_count) {
    const auto deck =
        command.words.size() == word_count ? parse_deck(command.words[0]) : std::nullopt;
    if (!deck) {
      usage(command);
    }
    return deck;
  }

  // The order is a rule: stop joins the play thread, unload takes the reader out of the model, and
  // only then is it closed. Closing earlier could leave the thread reading from a closed reader.
  // An empty deck passes through without output.
  void close_deck(int deck) {
    players_[deck]->stop();
    if (crateway_reader* reader = decks_.unload(deck)) {
      std::printf("-> crateway_closetrack(deck %c's reader)\n", deck_letter(deck));
      track_calls_.close(reader);
    }
  }

  void close_all_decks() {
    for (int deck = 0; deck < kDeckCount; ++deck) {
      close_deck(deck);
    }
  }

  void open(const Command& command) {
    const auto deck = deck_argument(command, 2);
    if (!deck) {
      return;
    }
    // Resolved before the deck is touched, so a mistyped number leaves the loaded track in place.
    const auto track = track_named(command.words[1]);
    if (!track) {
      return usage(command);
    }
    // Must come before load, which overwrites the deck's state including its reader.
    close_deck(*deck);
    decks_.load(*deck, track->id, track->title, track->length_ms);
    std::printf("-> crateway_opentrack(track %lld) for deck %c\n",
                static_cast<long long>(track->id), deck_letter(*deck));
    crateway_reader* reader = track_calls_.open(track->id, DeckModel::deck_tag(*deck));
    // Read back from the model because open returns just a reader; the reason for a refusal
    // arrives through the track callback.
    const int32_t code = decks_.deck(*deck).load_code;
    // A storage error may come with a reader that never gets bytes: it is closed at once.
    if (reader == nullptr || code == CRATEWAY_LOAD_STORAGE_ERROR) {
      std::printf("<- refused: %s\n", load_status_text(code));
      if (reader != nullptr) {
        // This reader was not attached, so the unload below returns null and nothing is closed
        // twice.
        track_calls_.close(reader);
      }
      decks_.unload(*deck);
      return;
    }
    // Until this point the deck has no reader and set_playing would refuse it. Callbacks may
    // already have filled in the download state, which attaching leaves alone.
    decks_.attach_reader(*deck, track->id, reader);
    std::printf("   deck %c: %s\n", deck_letter(*deck),
                code == CRATEWAY_LOAD_COMPLETE ? "the track is stored, ready to play"
                                               : "loading; `decks` follows the download");
  }

  void play(const Command& command) {
    const auto deck = deck_argument(command, 1);
    if (!deck) {
      return;
    }
    // Marks the deck before its thread starts, since the thread ends itself when it finds the deck
    // not playing.
    if (!decks_.set_playing(*deck, true)) {
      std::printf("deck %c has no track; `open` one first\n", deck_letter(*deck));
      return;
    }
    // On a deck that is already playing this replaces the thread, and the position carries on from
    // the model.
    players_[*deck]->start();
    std::printf("   deck %c plays, reporting its position every 100 ms\n", deck_letter(*deck));
  }

  void stop(const Command& command) {
    const auto deck = deck_argument(command, 1);
    if (!deck) {
      return;
    }
    decks_.set_playing(*deck, false);
    // Waits for the thread, which may still finish one tick; the position is read after that, so
    // the one printed is final.
    players_[*deck]->stop();
    const DeckState state = decks_.deck(*deck);
    std::printf("   deck %c stopped at %.1f s\n", deck_letter(*deck), state.position_ms / 1000.0);
  }

  // Leaves a running play thread alone: it picks up the new position at its next tick, and advance
  // discards the tick under way.
  void seek(const Command& command) {
    const auto deck = deck_argument(command, 2);
    if (!deck) {
      return;
    }
    const auto position = parse_seconds(command.words[1]);
    if (!position) {
      return usage(command);
    }
    if (decks_.deck(*deck).track_id == 0) {
      std::printf("deck %c has no track\n", deck_letter(*deck));
      return;
    }
    decks_.seek(*deck, *position);
    // Read again because seek limits the position to the listed length: 500 seconds on a
    // 300-second track prints 300.0.
    const DeckState state = decks_.deck(*deck);
    std::printf("   deck %c at %.1f s\n", deck_letter(*deck), state.position_ms / 1000.0);
    // Without a reader or a known size there is no byte to ask for, yet the new position has been
    // stored.
    if (state.reader == nullptr || state.total <= 0) {
      return;
    }
    // A read where the deck now stands: bytes not there yet are fetched ahead of the download.
    const int64_t byte = byte_position(state, state.position_ms);
    uint8_t probe[4096];
    bool at_end = false;
    const int32_t got =
        track_calls_.read(state.reader, probe, static_cast<int32_t>(byte), sizeof probe, at_end);
    // A position at the very end also gives -2, but with at_end set, and then there is nothing to
    // wait for.
    if (got == -2 && !at_end) {
      std::printf(
          "   byte %lld has not arrived (%d of %d readable from the start): the plug-in "
          "fetches it first\n",
          static_cast<long long>(byte), state.available, state.total);
    }
  }

  void close(const Command& command) {
    const auto deck = deck_argument(command, 1);
    if (!deck) {
      return;
    }
    if (decks_.deck(*deck).track_id == 0) {
      std::printf("deck %c is empty\n", deck_letter(*deck));
      return;
    }
    close_deck(*deck);
    std::printf("   the reader stays open 10 s in case a deck loads the track again\n");
  }

  void decks(const Command&) { show_decks_live(decks_, input_); }

  // ---- locker

  void locker(const Command& command) {
    if (command.words.empty()) {
      std::printf("-> crateway_get_playlist(kind 2: the offline locker)\n");
      if (const auto answer = get_playlist(CRATEWAY_PLAYLIST_OFFLINE, 0)) {
        show_tracks(*answer);
      }
      return;
    }
    const bool adding = command.words[0] == "add";
    // A wrong action, a wrong number of words and an unreadable track all end as an empty track,
    // so a single usage check covers them.
    const auto track = command.words.size() == 2 && (adding || command.words[0] == "remove")
                           ? track_named(command.words[1])
                           : std::nullopt;
    if (!track) {
      return usage(command);
    }
    // Without a user there is no locker, and the plug-in drops the call without a word.
    print_statuses();
    if (!logged_in_) {
      std::printf("log in first: the locker belongs to the logged-in user\n");
      return;
    }
    if (adding) {
      // Set before the call, because a report may come from inside it and would be dropped for an
      // id not yet expected. A removal leaves the last addition on show.
      decks_.expect_locker(track->id);
    }
    std::printf("-> crateway_offline(track %lld, %s)\n", static_cast<long long>(track->id),
                adding ? "add to the locker" : "remove from the locker");
    const int32_t outcome =
        api_.offline(kSlot, track->id, adding ? CRATEWAY_OFFLINE_ADD : CRATEWAY_OFFLINE_REMOVE,
                     DeckModel::locker_tag());
    // Taken right after the call to catch a refusal reported from inside it; -1 means nothing was
    // reported yet and counts as downloading below.
    const int32_t code = decks_.locker().load_code;
    // The outcome tells whether the call was accepted and is tested first; the code tells how the
    // track fared and is used for additions alone.
    if (outcome != CRATEWAY_OK) {
      std::printf("<- refused: %s\n", outcome == CRATEWAY_NO_CLIENT ? "no client" : "bad action");
    } else if (!adding) {
      std::printf("   `locker` lists what is kept\n");
    } else if (code == -1 || code == CRATEWAY_LOAD_PROGRESS || code == CRATEWAY_LOAD_COMPLETE) {
      std::printf("   %s; `decks` follows the download\n",
                  code == CRATEWAY_LOAD_COMPLETE ? "stored" : "downloading");
    } else {
      std::printf("<- refused: %s\n", load_status_text(code));
    }
  }

  void help(const Command&) {
    for (const CommandSpec& spec : commands()) {
      // The longest usage, that of `locker`, has 35 characters, so 36 keeps the descriptions in
      // one column.
      std::printf("  %-36s %s\n", spec.usage, spec.what);
    }
    std::printf("  decks are A to D; <n> is a number in the last track list\n");
  }

  // Only raises the flag; run leaves its loop once this handler returns and does the closing
  // there.
  void quit(const Command&) { quitting_ = true; }

  // Held by reference, as are the options, so both must outlive the session.
  const harness::EntryPoints& api_;
  const TourOptions& options_;
  harness::EventLog<harness::StatusEvent>::Cursor statuses_{
      harness::HostRecorder::instance().status_log()};
  harness::EventLog<harness::ResultEvent>::Cursor results_{
      harness::HostRecorder::instance().result_log()};
  DeckModel& decks_;
  TrackCalls track_calls_;
  // Declared after the model and the track calls that the players refer to, so the players are
  // destroyed, and their threads joined, before track_calls_ goes.
  std::array<std::unique_ptr<DeckPlayer>, kDeckCount> players_;
  LineReader input_;
  std::vector<ListedTrack> tracks_;
  std::vector<ListedPlaylist> playlists_;
  std::string next_page_;
  std::string previous_page_;
  // Not empty while an authorisation is waiting for the browser.
  std::string authorize_url_;
  bool logged_in_ = false;
  bool quitting_ = false;
  intptr_t requests_ = 0;
};

}  // namespace

// The temporary session lives until run returns, and its deck model stays behind for late
// callbacks.
int run_interactive(const harness::EntryPoints& api, const TourOptions& options) {
  return InteractiveSession(api, options).run();
}

}  // namespace demo
