// The public JSONTestSuite parsing corpus (tests/json/data/JSONTestSuite, MIT licence): every
// file a conforming parser must accept parses, every file parses or fails cleanly (the address
// and undefined-behaviour sanitizer build runs the same test), and the set of must-reject files
// that parse anyway is pinned, so any change of leniency shows up here.
//
// The parser ignores text after a complete value, takes raw control bytes in strings, drops
// malformed \u escapes, and reads numbers such as "-", "1." and "-.5", which explains the pinned
// files.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace crateway {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> kParsedRejectFiles = {
    "n_array_comma_after_close.json",
    "n_array_extra_close.json",
    "n_array_just_minus.json",
    "n_multidigit_number_then_00.json",
    "n_number_-2..json",
    "n_number_0.3e+.json",
    "n_number_0.3e.json",
    "n_number_0.e1.json",
    "n_number_0_capital_E+.json",
    "n_number_0_capital_E.json",
    "n_number_0e+.json",
    "n_number_0e.json",
    "n_number_1.0e+.json",
    "n_number_1.0e-.json",
    "n_number_1.0e.json",
    "n_number_2.e+3.json",
    "n_number_2.e-3.json",
    "n_number_2.e3.json",
    "n_number_9.e+.json",
    "n_number_neg_real_without_int_part.json",
    "n_number_real_without_fractional_part.json",
    "n_object_trailing_comment.json",
    "n_object_trailing_comment_open.json",
    "n_object_trailing_comment_slash_open.json",
    "n_object_trailing_comment_slash_open_incomplete.json",
    "n_object_with_trailing_garbage.json",
    "n_string_1_surrogate_then_escape_u.json",
    "n_string_1_surrogate_then_escape_u1.json",
    "n_string_1_surrogate_then_escape_u1x.json",
    "n_string_escape_x.json",
    "n_string_escaped_ctrl_char_tab.json",
    "n_string_escaped_emoji.json",
    "n_string_incomplete_escaped_character.json",
    "n_string_incomplete_surrogate.json",
    "n_string_incomplete_surrogate_escape_invalid.json",
    "n_string_invalid-utf-8-in-escape.json",
    "n_string_invalid_backslash_esc.json",
    "n_string_invalid_unicode_escape.json",
    "n_string_invalid_utf8_after_escape.json",
    "n_string_single_doublequote.json",
    "n_string_unescaped_newline.json",
    "n_string_unescaped_tab.json",
    "n_string_unicode_CapitalU.json",
    "n_string_with_trailing_garbage.json",
    "n_structure_array_trailing_garbage.json",
    "n_structure_array_with_extra_array_close.json",
    "n_structure_close_unopened_array.json",
    "n_structure_double_array.json",
    "n_structure_number_with_trailing_garbage.json",
    "n_structure_object_followed_by_closing_object.json",
    "n_structure_object_with_trailing_garbage.json",
    "n_structure_trailing_#.json",
    "n_structure_whitespace_formfeed.json",
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JsonTestSuite, AcceptedFilesParseAndPinnedRejectsAreExactlyThoseThatParse) {
  const fs::path dir = CRATEWAY_JSON_TEST_SUITE_DIR;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::set<std::string> parsed_rejects;
  int accept_files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".json") {
      continue;
    }
    const std::string text = read_file(entry.path());  // parsing stops at an embedded zero byte
    JsonPtr root(json_parse(text.c_str()));
    if (name.rfind("y_", 0) == 0) {
      ++accept_files;
      EXPECT_NE(root, nullptr) << name;
    } else if (name.rfind("n_", 0) == 0 && root != nullptr) {
      parsed_rejects.insert(name);
    }
    if (root != nullptr) {
      // Whatever parses must print, and the printed text must parse again.
      JsonText printed(json_print(root.get()));
      ASSERT_NE(printed, nullptr) << name;
      JsonPtr again(json_parse(printed.get()));
      EXPECT_NE(again, nullptr) << name << ": " << printed.get();
    }
  }
  EXPECT_GT(accept_files, 90);
  EXPECT_EQ(parsed_rejects, kParsedRejectFiles);
}

}  // namespace
}  // namespace crateway
