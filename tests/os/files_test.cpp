/*
 * Exercises the path, folder, text, whole-file and listing helpers on real files in a temporary
 * folder and looks at what is left on disk. Content is planted and read back with raw byte
 * helpers, which shows what the text functions add or hide. Failure takes several forms (false,
 * zero, no value, an empty list, a null listing), and callers depend on which form belongs to
 * which call.
 */
#include "os/files.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "host_harness/temp_folder.h"
#include "support/file_bytes.h"

namespace crateway::os {
namespace {

using crateway::harness::TempFolder;
using crateway::testing::read_bytes;
using crateway::testing::write_bytes;

TEST(Paths, JoinPathInsertsOneSeparatorWithoutNormalising) {
  EXPECT_EQ(join_path("a", "b.txt"), "a/b.txt");
  // A separator is added even after an existing one, so the result can differ as a string from
  // another spelling of the same path.
  EXPECT_EQ(join_path("a/", "b"), "a//b");
}

TEST(Paths, FileNameOfAcceptsBothSeparators) {
  EXPECT_EQ(file_name_of("a\\b/c.txt"), "c.txt");
  EXPECT_EQ(file_name_of("a/b\\c.txt"), "c.txt");
  EXPECT_EQ(file_name_of("plain"), "plain");
  EXPECT_TRUE(ends_with("x.pe.txt", ".pe.txt"));
  // The suffix is longer than the text, four characters against three, and must give false rather
  // than be compared from before the start.
  EXPECT_FALSE(ends_with("txt", ".txt"));
}

TEST(Folders, MakeDirectoryCreatesOneLevelOnly) {
  TempFolder temp;
  // A folder that already exists counts as success. A missing parent does not, and the failed call
  // leaves no part of x/y/z behind.
  EXPECT_TRUE(make_directory(temp.path()));
  EXPECT_FALSE(make_directory(temp.file("x/y/z")));
  EXPECT_FALSE(is_directory(temp.file("x")));
  EXPECT_EQ(make_subfolder(temp.path(), "ev"), temp.file("ev"));
  EXPECT_TRUE(is_directory(temp.file("ev")));
}

TEST(Folders, MakeDirectoryOnAFileIsFalse) {
  TempFolder temp;
  write_bytes(temp.file("f"), "x");
  EXPECT_FALSE(make_directory(temp.file("f")));
}

TEST(TextFiles, WriteAddsTheZeroByteAndReadStopsAtIt) {
  TempFolder temp;
  write_text_file(temp.path(), "n", "abc");
  // The length of 4 keeps the zero byte in the expected string; built from the literal alone it
  // would stop at three characters and not match the file.
  EXPECT_EQ(read_bytes(temp.file("n")), std::string("abc\0", 4));
  EXPECT_EQ(read_text_file(temp.path(), "n"), "abc");
}

TEST(TextFiles, EmptyOrMissingFileReadsAsNothing) {
  TempFolder temp;
  write_bytes(temp.file("empty"), "");
  // An empty file gives no value rather than an empty string, so a caller cannot tell it from a
  // missing one.
  EXPECT_FALSE(read_text_file(temp.path(), "empty").has_value());
  EXPECT_FALSE(read_text_file(temp.path(), "missing").has_value());
}

TEST(WholeFiles, ReplaceFileLeavesOnlyTheFinalFile) {
  TempFolder temp;
  ASSERT_TRUE(replace_file(temp.file("e"), "12345", 5));
  EXPECT_EQ(read_bytes(temp.file("e")), "12345");
  // The listing would also show a leftover working file beside the final one.
  EXPECT_EQ(list_files(temp.path()), std::vector<std::string>{"e"});
}

TEST(WholeFiles, CopyOfMissingSourceLeavesAnEmptyDestination) {
  TempFolder temp;
  write_bytes(temp.file("dst"), "old content");
  // A missing source still returns true and empties the destination, so the old content is lost
  // and the result does not prove that anything was copied.
  EXPECT_TRUE(copy_file(temp.file("missing"), temp.file("dst")));
  EXPECT_EQ(file_size(temp.file("dst")), 0u);
  write_bytes(temp.file("src"), std::string(100000, 'q'));
  EXPECT_TRUE(copy_file(temp.file("src"), temp.file("dst")));
  EXPECT_EQ(read_bytes(temp.file("dst")), std::string(100000, 'q'));
}

TEST(WholeFiles, RemoveAndSize) {
  TempFolder temp;
  write_bytes(temp.file("f"), "1234");
  EXPECT_EQ(file_size(temp.file("f")), 4u);
  EXPECT_TRUE(remove_file(temp.file("f")));
  EXPECT_FALSE(remove_file(temp.file("f")));
  // Zero is the size of a missing file as well as of an empty one; is_regular_file() tells them
  // apart.
  EXPECT_EQ(file_size(temp.file("f")), 0u);
  EXPECT_TRUE(create_empty_file(temp.file("g")));
  EXPECT_TRUE(is_regular_file(temp.file("g")));
  EXPECT_FALSE(is_regular_file(temp.path()));
}

TEST(Listings, ListFilesGivesRegularFilesOnly) {
  TempFolder temp;
  write_bytes(temp.file("a.trk"), "x");
  write_bytes(temp.file("b.txt"), "y");
  make_directory(temp.file("sub"));
  std::vector<std::string> names = list_files(temp.path());
  // The order of directory entries is not fixed, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.trk", "b.txt"}));
  EXPECT_TRUE(list_files(temp.file("missing")).empty());
  EXPECT_TRUE(list_files(std::string(5000, 'a')).empty());
}

TEST(Listings, StepByStepListingIncludesDotEntriesAndFolders) {
  TempFolder temp;
  write_bytes(temp.file("f"), "x");
  make_directory(temp.file("d"));
  auto listing = open_listing(temp.path());
  ASSERT_TRUE(listing);
  std::vector<std::pair<std::string, bool>> entries;
  while (auto entry = listing->next_entry()) {
    entries.emplace_back(entry->name, entry->is_folder);
  }
  // Pairs sort by name first, and a dot comes before the letters, which puts the two dot entries
  // at the front.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{
                         {".", true}, {"..", true}, {"d", true}, {"f", false}}));
  EXPECT_EQ(open_listing(""), nullptr);
  EXPECT_EQ(open_listing(temp.file("missing")), nullptr);
}

}  // namespace
}  // namespace crateway::os
