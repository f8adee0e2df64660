/*
 * Checks a reader that reports a file's size and reads an exact number of bytes or fails, using
 * real files in a temporary folder made by each test.
 */
#include "os/file_reader.h"

#include <gtest/gtest.h>

#include "host_harness/temp_folder.h"
#include "support/file_bytes.h"

namespace crateway::os::file {
namespace {

TEST(FileReader, ReadsTheWholeFileOfKnownSize) {
  crateway::harness::TempFolder temp;
  crateway::testing::write_bytes(temp.file("f"), "0123456789");
  FileReader reader(temp.file("f"), "rb");
  ASSERT_TRUE(reader.is_open());
  EXPECT_EQ(reader.size(), 10u);
  char buffer[10];
  ASSERT_TRUE(reader.read(buffer, sizeof buffer));
  // The array has no closing zero, so the length is given; without it the string would be read
  // past the ten bytes.
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  // Reads start from the beginning every time.
  ASSERT_TRUE(reader.read(buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST(FileReader, LengthLargerThanTheFileReadsNothing) {
  crateway::harness::TempFolder temp;
  crateway::testing::write_bytes(temp.file("f"), "abc");
  FileReader reader(temp.file("f"), "rb");
  char buffer[8] = {'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z'};
  // Eight bytes are asked of a three-byte file: the read fails instead of giving a short count,
  // and the first byte keeps its 'z'.
  EXPECT_FALSE(reader.read(buffer, sizeof buffer));
  EXPECT_EQ(buffer[0], 'z');
}

TEST(FileReader, MissingOrEmptyFileIsNotReadable) {
  crateway::harness::TempFolder temp;
  crateway::testing::write_bytes(temp.file("empty"), "");
  char buffer[1];
  FileReader missing(temp.file("missing"), "rb");
  EXPECT_FALSE(missing.is_open());
  EXPECT_EQ(missing.size(), 0u);
  EXPECT_FALSE(missing.read(buffer, 0));
  FileReader empty(temp.file("empty"), "rb");
  EXPECT_TRUE(empty.is_open());
  // Opening succeeds here, yet even a read of zero bytes fails, so is_open() alone does not
  // promise a readable file.
  EXPECT_FALSE(empty.read(buffer, 0));
}

}  // namespace
}  // namespace crateway::os::file
