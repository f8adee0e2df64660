// The writers' file shape: only whole blocks reach the file while a download runs, the last one
// zero-filled at the end; writers of parts that start at any block, in any order, leave the
// file that one writer of the whole track would; and a file that cannot be written fails every
// write.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/asset_writer.h"
#include "host_harness/temp_folder.h"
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

std::shared_ptr<TrackFile> file_for_writing(const std::string& path) {
  return std::make_shared<TrackFile>(TrackFile::create_for_writing(path));
}

TEST(AssetWriter, WritesOnlyWholeBlocksUntilTheEndFillsTheLastWithZeros) {
  harness::TempFolder folder;
  const std::string path = folder.file("7.trk");
  write_bytes(path, std::string(5000, 'x'));  // an old file is emptied
  AssetWriter writer(file_for_writing(path), 0);
  size_t total = 0;
  for (const size_t piece : {1, 1023, 1500, 3000, 7, 2048}) {
    ASSERT_TRUE(writer.write(pattern(piece, total).data(), piece));
    total += piece;
    const std::string file = read_bytes(path);
    ASSERT_EQ(file.size(), total / 1024 * 1024) << "after " << total << " bytes";
    EXPECT_EQ(file, pattern(file.size(), 0));
    EXPECT_EQ(writer.next_block(), total / 1024);
    EXPECT_EQ(writer.taken(), total);
  }
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(writer.next_block(), 8u);
  const std::string file = read_bytes(path);
  ASSERT_EQ(file.size(), 8192U);
  EXPECT_EQ(file.substr(0, total), pattern(total, 0));
  EXPECT_EQ(file.substr(total), std::string(8192 - total, '\0'));
}

// A track of 10 000 bytes (9 whole blocks and 784 bytes) cut into parts at block edges, each
// part written by a writer of its own in pieces of a few odd sizes.
struct PartsCase {
  const char* name;
  std::vector<uint32_t> first_blocks;  // where each part starts, in the order written
};

class AssetWriterParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(AssetWriterParts, InAnyOrderLeaveTheFileOfOneWholeWriter) {
  constexpr size_t kLength = 10000;
  harness::TempFolder folder;
  const std::string whole_path = folder.file("1.trk");
  AssetWriter whole(file_for_writing(whole_path), 0);
  ASSERT_TRUE(whole.write(pattern(kLength, 0).data(), kLength));
  ASSERT_TRUE(whole.finish());

  std::vector<uint32_t> starts = GetParam().first_blocks;
  std::vector<uint32_t> sorted = starts;
  std::sort(sorted.begin(), sorted.end());
  const std::string parts_path = folder.file("2.trk");
  const std::shared_ptr<TrackFile> file = file_for_writing(parts_path);
  for (const uint32_t first : starts) {
    const auto next = std::upper_bound(sorted.begin(), sorted.end(), first);
    const size_t from = first * 1024;
    const size_t to = next == sorted.end() ? kLength : *next * 1024;
    AssetWriter part(file, first);
    for (size_t at = from; at < to;) {
      const size_t piece = std::min<size_t>(to - at, 700 + at % 900);
      ASSERT_TRUE(part.write(pattern(piece, at).data(), piece));
      at += piece;
    }
    ASSERT_TRUE(part.finish());
    EXPECT_EQ(part.next_block(), (to + 1023) / 1024);
  }
  EXPECT_EQ(read_bytes(parts_path), read_bytes(whole_path));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, AssetWriterParts,
    ::testing::Values(PartsCase{"InOrder", {0, 3, 6}}, PartsCase{"LastFirst", {8, 0, 2}},
                      PartsCase{"EveryBlockBackwards", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
                      PartsCase{"MiddleThenEdges", {4, 9, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssetWriter, FileThatCannotBeCreatedFailsEveryWrite) {
  harness::TempFolder folder;
  AssetWriter writer(file_for_writing(folder.file("missing/7.trk")), 0);
  const std::string block(2048, 'b');
  EXPECT_FALSE(writer.write(block.data(), block.size()));
  EXPECT_FALSE(writer.finish());

  AssetWriter good(file_for_writing(folder.file("8.trk")), 0);
  EXPECT_FALSE(good.write(nullptr, 10));
  EXPECT_TRUE(good.write(nullptr, 0));
}

}  // namespace
}  // namespace crateway::testing
