// Command parser of the interactive prompt: see command_parser.h.
#include "command_parser.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace demo {

std::string Command::words_from(size_t first) const {
  std::string joined;
  // A start at or past the end runs no iteration and gives an empty string.
  for (size_t i = first; i < words.size(); ++i) {
    joined += (joined.empty() ? "" : " ") + words[i];
  }
  return joined;
}

Command parse_command(const std::string& line) {
  Command command;
  std::istringstream stream(line);
  std::string word;
  // Extraction skips runs of white space, so "  Open a  3" gives the name "open" and the words "a"
  // and "3", whose case is kept.
  while (stream >> word) {
    command.words.push_back(word);
  }
  if (!command.words.empty()) {
    command.name = command.words.front();
    command.words.erase(command.words.begin());
    for (char& letter : command.name) {
      letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    }
  }
  return command;
}

std::optional<int> parse_deck(const std::string& word) {
  if (word.size() != 1) {
    return std::nullopt;
  }
  const int letter = std::toupper(static_cast<unsigned char>(word[0]));
  if (letter < 'A' || letter > 'D') {
    return std::nullopt;
  }
  return letter - 'A';
}

std::optional<int64_t> parse_integer(const std::string& word) {
  // strtoll would accept leading spaces and a sign; asking for a digit first rejects both, so
  // results are never negative.
  if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) {
    return std::nullopt;
  }
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  // The end pointer catches trailing text: "12x" stops at the x.
  if (errno != 0 || *end != '\0') {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

std::optional<int64_t> parse_seconds(const std::string& word) {
  // Keeps out signs, "inf" and "nan", which strtod accepts. A lone "." gets past here but converts
  // nothing, so the end check rejects it.
  if (word.empty() || !(std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.')) {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(word.c_str(), &end);
  // A day is far beyond any track and keeps the milliseconds well inside 32 bits.
  if (errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds > 86400.0) {
    return std::nullopt;
  }
  // Rounds, so a product just below a whole number does not lose a millisecond; "1.5" gives 1500.
  return static_cast<int64_t>(std::llround(seconds * 1000.0));
}

}  // namespace demo
