/*
 * Checks that a new device id has the form of 16 bytes in base64, and that the text kept in d.txt
 * is used again on later loads.
 */
#include "client/device_id.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <gtest/gtest.h>

#include "host_harness/temp_folder.h"
#include "support/file_bytes.h"

namespace crateway {
namespace {

using harness::TempFolder;
using testing::read_bytes;
using testing::write_bytes;

bool is_base64(char c) {
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // have.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

TEST(DeviceId, NewIdIs24Base64CharactersEndingInTwoFillCharacters) {
  for (int i = 0; i < 20; ++i) {
    const std::string id = new_device_id();
    ASSERT_EQ(id.size(), 24u);
    EXPECT_EQ(id.substr(22), "==");
    EXPECT_TRUE(std::all_of(id.begin(), id.begin() + 22, is_base64)) << id;
  }
  EXPECT_NE(new_device_id(), new_device_id());
}

TEST(DeviceId, MissingFileGetsANewIdWithItsZeroByte) {
  TempFolder temp;
  const std::string id = load_or_create_device_id(temp.path());
  // The file ends in a zero byte that the returned id leaves out.
  EXPECT_EQ(read_bytes(temp.file("d.txt")), id + std::string(1, '\0'));
  EXPECT_EQ(load_or_create_device_id(temp.path()), id);
}

TEST(DeviceId, AnyStoredContentIsUsedAsItIs) {
  TempFolder temp;
  write_bytes(temp.file("d.txt"), "abc");
  EXPECT_EQ(load_or_create_device_id(temp.path()), "abc");
  // An empty file counts as a missing one and gets a new id.
  write_bytes(temp.file("d.txt"), "");
  EXPECT_EQ(load_or_create_device_id(temp.path()).size(), 24u);
}

}  // namespace
}  // namespace crateway
