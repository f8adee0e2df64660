// The writer's file shape: only whole blocks reach the file while a download runs, the last one
// zero-filled at the end, and a file that cannot be written fails every write.
#include <string>

#include <gtest/gtest.h>

#include "host_harness/temp_folder.h"
#include "store/asset_writer.h"
#include "support/file_bytes.h"

namespace crateway::testing {
namespace {

std::string pattern(size_t length, size_t offset) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>('a' + (offset + i) % 23);
  }
  return bytes;
}

TEST(AssetWriter, WritesOnlyWholeBlocksUntilTheEndFillsTheLastWithZeros) {
  harness::TempFolder folder;
  const std::string path = folder.file("7.trk");
  write_bytes(path, std::string(5000, 'x'));  // an old file is emptied
  AssetWriter writer(path);
  size_t total = 0;
  for (const size_t piece : {1, 1023, 1500, 3000, 7, 2048}) {
    ASSERT_TRUE(writer.write(pattern(piece, total).data(), piece));
    total += piece;
    const std::string file = read_bytes(path);
    ASSERT_EQ(file.size(), total / 1024 * 1024) << "after " << total << " bytes";
    EXPECT_EQ(file, pattern(file.size(), 0));
  }
  ASSERT_TRUE(writer.finish());
  const std::string file = read_bytes(path);
  ASSERT_EQ(file.size(), 8192U);
  EXPECT_EQ(file.substr(0, total), pattern(total, 0));
  EXPECT_EQ(file.substr(total), std::string(8192 - total, '\0'));
}

TEST(AssetWriter, FileThatCannotBeCreatedFailsEveryWrite) {
  harness::TempFolder folder;
  AssetWriter writer(folder.file("missing/7.trk"));
  const std::string block(2048, 'b');
  EXPECT_FALSE(writer.write(block.data(), block.size()));
  EXPECT_FALSE(writer.finish());

  AssetWriter good(folder.file("8.trk"));
  EXPECT_FALSE(good.write(nullptr, 10));
  EXPECT_TRUE(good.write(nullptr, 0));
}

}  // namespace
}  // namespace crateway::testing
