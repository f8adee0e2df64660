// The interactive host's deck view: see deck_view.h.
#include "deck_view.h"

#include <unistd.h>

#include <cstdio>

namespace demo {
namespace {

constexpr int kBarWidth = 20;
constexpr size_t kTitleWidth = 34;

// Needs available to be at most total, since the padding is the bar width less the filled part.
// Widening to 64 bits keeps the products from overflowing on large files. Division rounds down, so
// 999 of 1000 bytes show 19 marks and 99%, and a full bar means complete.
std::string download_bar(int32_t total, int32_t available) {
  const int filled =
      total > 0 ? static_cast<int>(static_cast<int64_t>(kBarWidth) * available / total) : 0;
  const int percent = total > 0 ? static_cast<int>(int64_t{100} * available / total) : 0;
  char text[64];
  // Brackets, 20 cells, a space and a four-character percentage make 27 characters, the width of
  // the download column in kRowFormat.
  std::snprintf(text, sizeof text, "[%s%s] %3d%%", std::string(filled, '#').c_str(),
                std::string(kBarWidth - filled, ' ').c_str(), percent);
  return text;
}

// Cuts to tenths instead of rounding: 83,456 ms show as 1:23.4. Minutes run on past 59, as there
// is no hour field.
std::string clock_text(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms / 100 % 10));
  return text;
}

// Needs a width of at least 3. At 34, a longer title keeps 31 bytes plus the dots; the count is in
// bytes, not characters.
std::string fitted(const std::string& text, size_t width) {
  return text.size() <= width ? text : text.substr(0, width - 3) + "...";
}

// Deck, track id, title, download bar, position, state: the header and every row share it.
constexpr const char* kRowFormat = "  %-6s %7s  %-*s  %-27s  %-17s  %s";

std::string row(const std::string& deck, const std::string& track, const std::string& title,
                const std::string& download, const std::string& position,
                const std::string& state) {
  char line[256];
  std::snprintf(line, sizeof line, kRowFormat, deck.c_str(), track.c_str(),
                static_cast<int>(kTitleWidth), fitted(title, kTitleWidth).c_str(), download.c_str(),
                position.c_str(), state.c_str());
  std::string text = line;
  // Padding of empty last columns is cut off. For an all-blank line npos + 1 wraps to 0 and the
  // whole text goes.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string deck_line(int deck, const DeckState& state) {
  const std::string letter(1, static_cast<char>('A' + deck));
  if (state.track_id == 0) {
    return row(letter, "", "(empty)", "", "", "");
  }
  std::string activity =
      state.playing ? (state.starved ? "playing (waiting for bytes)" : "playing") : "stopped";
  if (state.playing && !state.starved && state.margin_seconds >= 0) {
    char ahead[48];
    std::snprintf(ahead, sizeof ahead, ", %.1f s ahead", state.margin_seconds);
    activity += ahead;
  }
  const bool failed = state.load_code != -1 && state.load_code != CRATEWAY_LOAD_PROGRESS &&
                      state.load_code != CRATEWAY_LOAD_COMPLETE;
  const std::string position =
      clock_text(state.position_ms) +
      (state.length_ms > 0 ? " / " + clock_text(state.length_ms) : std::string());
  return row(letter, std::to_string(state.track_id),
             state.title.empty() ? "(not in the last list)" : state.title,
             download_bar(state.total, state.available), position,
             failed ? load_status_text(state.load_code) : activity.c_str());
}

}  // namespace

// -1 is the model's starting value, not a code from a callback. Codes without a case still get
// words, so the result is never null.
const char* load_status_text(int32_t code) {
  switch (code) {
    case -1:
      return "opening";
    case CRATEWAY_LOAD_COMPLETE:
      return "complete";
    case CRATEWAY_LOAD_PROGRESS:
      return "downloading";
    case CRATEWAY_LOAD_LOGIN_REQUIRED:
      return "login required";
    case CRATEWAY_LOAD_LOGIN_PENDING:
      return "login pending";
    case CRATEWAY_LOAD_CONNECTION_FAILED:
      return "connection failed";
    case CRATEWAY_LOAD_OUT_OF_MEMORY:
      return "out of memory";
    case CRATEWAY_LOAD_TOO_MANY_OPEN:
      return "too many open tracks";
    case CRATEWAY_LOAD_STORAGE_ERROR:
      return "storage error";
    case CRATEWAY_LOAD_UNKNOWN_TRACK:
      return "unknown track";
    case CRATEWAY_LOAD_DOWNLOAD_ERROR:
      return "download error";
    case CRATEWAY_LOAD_LOCKER_FULL:
      return "locker full";
    case CRATEWAY_LOAD_DEVICE_IN_USE:
      return "another device plays";
    case CRATEWAY_LOAD_CANCELLED:
      return "cancelled";
    default:
      return "unknown status";
  }
}

// Builds a header, a row for each deck, empty or not, and a locker row once something was added.
// The decks and the locker are copied under separate locks, so the two may be a moment apart.
std::vector<std::string> render_decks(const DeckModel& model) {
  std::vector<std::string> lines = {row("deck", "track", "", "download", "position", "state")};
  const auto decks = model.decks();
  for (int deck = 0; deck < kDeckCount; ++deck) {
    lines.push_back(deck_line(deck, decks[deck]));
  }
  const LockerState locker = model.locker();
  if (locker.track_id != 0) {
    lines.push_back(row("locker", std::to_string(locker.track_id), "",
                        download_bar(locker.total, locker.available), "",
                        locker.load_code == -1 ? "requested" : load_status_text(locker.load_code)));
  }
  return lines;
}

void show_decks_live(const DeckModel& model, LineReader& input) {
  // Both ends must be terminals: redrawing moves the cursor on the output, and leaving the view
  // takes a line from the input.
  const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  size_t drawn = 0;
  for (;;) {
    std::vector<std::string> lines = render_decks(model);
    if (terminal) {
      lines.push_back("  (live: press Enter for the prompt)");
    }
    // Moves up by the number of lines drawn last time, so the new frame covers the old one; the
    // first pass has nothing to cover.
    if (drawn > 0) {
      std::printf("\x1b[%zuA", drawn);  // back to the view's first line
    }
    // Clearing each line first keeps the tail of a longer earlier row from showing behind a
    // shorter one. Piped output gets no escape codes.
    for (const std::string& line : lines) {
      std::printf("%s%s\n", terminal ? "\x1b[2K" : "", line.c_str());
    }
    std::fflush(stdout);
    drawn = lines.size();
    // The wait for input is also the pause between two frames, so a typed line ends the view
    // without waiting out the 100 ms.
    if (!terminal || input.line_waiting(std::chrono::milliseconds(100))) {
      break;
    }
  }
  if (terminal) {
    // Takes the line that ended the view, which would otherwise run as the next command.
    input.read_line();
  }
}

}  // namespace demo
