// How a track asset starts: complete when the stored size and the file agree (the file may hold
// up to one block of zero fill beyond the size), otherwise idle with an empty file.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "os/files.h"
#include "store/i_asset.h"
#include "store_fixture.h"
#include "support/file_bytes.h"

namespace crateway::testing {
namespace {

struct StartCase {
  const char* name;
  const char* stored_size;  // SQL value
  int64_t file_length;      // -1: no file
  bool complete;
};

class TrackAssetStart : public StoreFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(TrackAssetStart, ComparesTheStoredSizeWithTheFile) {
  const StartCase& start = GetParam();
  const int64_t id = 321;
  exec(fmt::format("INSERT INTO tracks (id, num_plays, size) VALUES ({}, 0, {})", id,
                   start.stored_size));
  os::make_directory(data_.file("tr"));
  if (start.file_length >= 0) {
    write_bytes(track_path(id), std::string(static_cast<size_t>(start.file_length), 'a'));
  }
  const std::unique_ptr<IAsset> asset = details_->create_asset(id);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->is_complete(), start.complete);
  EXPECT_FALSE(asset->is_loading());
  EXPECT_TRUE(file_exists(id));
  const bool reported = log_.contains(fmt::format("debug File of asset {} not downloaded.", id));
  EXPECT_EQ(reported, !start.complete);
  if (start.complete) {
    EXPECT_EQ(std::to_string(asset->size()), start.stored_size);
    EXPECT_EQ(read_bytes(track_path(id)).size(), static_cast<size_t>(start.file_length));
  } else {
    EXPECT_EQ(asset->size(), 0U);
    EXPECT_EQ(read_bytes(track_path(id)), "");
  }
}

const StartCase kStarts[] = {
    {"FileOfTheStoredSize", "5000", 5000, true},
    {"FileOneBlockLonger", "5000", 6024, true},
    {"FileOneBlockAndAByteLonger", "5000", 6025, false},
    {"FileShorterThanTheSize", "5000", 4999, false},
    {"NoStoredSize", "NULL", 5120, false},
    {"NoFile", "5000", -1, false},
};

INSTANTIATE_TEST_SUITE_P(Store, TrackAssetStart, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crateway::testing
