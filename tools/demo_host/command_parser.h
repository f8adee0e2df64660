// Turns a line typed at the interactive prompt into a command name and its words, and reads the
// words that name a deck, a number or a time. Pure functions of the text; called on the prompt's
// thread only.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_COMMAND_PARSER_H
#define CRATEWAY_TOOLS_DEMO_HOST_COMMAND_PARSER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace demo {

struct Command {
  std::string name;  // lower case; empty for a blank line
  std::vector<std::string> words;

  // The words from `first` on, joined by single spaces (a search's query).
  std::string words_from(size_t first) const;
};

Command parse_command(const std::string& line);

// Deck letters A to D, either case, as 0 to 3.
std::optional<int> parse_deck(const std::string& word);

// A whole decimal number, nothing else in the word.
std::optional<int64_t> parse_integer(const std::string& word);

// Seconds, possibly with a fraction, as milliseconds; never negative.
std::optional<int64_t> parse_seconds(const std::string& word);

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_COMMAND_PARSER_H
