/*
 * Runs set_up_profile on an account answer and compares its result with the fields of the user
 * record and with the folders and files left under a temporary data folder. The fixture supplies
 * an identity whose data folder is that temporary one, so each test starts with no user. With a
 * last argument of true the answer is also kept on disk; the false form is run over folders that
 * an earlier call laid out.
 */
#include "auth/account_profile.h"

#include <gtest/gtest.h>

#include "auth/credential_files.h"
#include "client/client.h"
#include "host_harness/host_login.h"
#include "host_harness/temp_folder.h"
#include "os/files.h"
#include "support/file_bytes.h"

namespace crateway {
namespace {

using harness::TempFolder;
using testing::read_bytes;
using testing::write_bytes;

class AccountProfile : public ::testing::Test {
 protected:
  AccountProfile() {
    state_.identity.client_id = "profile-client-id-0123456789abcdefgh";
    state_.identity.key_block = harness::fixed_key_block();
    state_.identity.device_id = "AAECAwQFBgcICQoLDA0ODw==";
    state_.identity.data_folder = temp_.path();
  }
  // Declared before state_, so the folder is destroyed after the state that points into it.
  TempFolder temp_;
  ClientState state_;
};

TEST_F(AccountProfile, ServiceAccountLaysOutTheUserFoldersAndKeepsTheAnswer) {
  const std::string answer = R"({"id": 42, "username": "dj42"})";
  ASSERT_TRUE(set_up_profile(state_.identity, state_.user, answer.c_str(), true));
  EXPECT_EQ(state_.user.user_id, 42);
  EXPECT_EQ(state_.user.user_folder, temp_.file("42"));
  EXPECT_EQ(state_.user.events_folder, temp_.file("42/ev"));
  EXPECT_EQ(state_.user.playlists_folder, temp_.file("42/pl"));
  EXPECT_EQ(state_.user.tracks_folder, temp_.file("42/tr"));
  for (const char* folder : {"42", "42/ev", "42/pl", "42/tr"}) {
    EXPECT_TRUE(os::is_directory(temp_.file(folder))) << folder;
  }
  // The 30 characters of the answer are followed by a terminating zero, 31 bytes in all.
  EXPECT_EQ(read_bytes(temp_.file("42/u.txt")), answer + std::string(1, '\0'));
  EXPECT_EQ(read_user_id(state_.identity), "42");
}

TEST_F(AccountProfile, IdMustBeTheFirstIntegerMemberOfThatName) {
  // A quoted 42 is text, not an integer, so it is refused.
  EXPECT_FALSE(set_up_profile(state_.identity, state_.user, R"({"id": "42"})", true));
  EXPECT_FALSE(state_.user.profile);
  EXPECT_EQ(state_.user.user_id, 0);
  EXPECT_FALSE(set_up_profile(state_.identity, state_.user, "not json", true));
  EXPECT_FALSE(set_up_profile(state_.identity, state_.user, nullptr, true));
  // A lookup that ignored case and kept the last match would give 7 here.
  ASSERT_TRUE(set_up_profile(state_.identity, state_.user, R"({"id": 42, "ID": 7})", true));
  EXPECT_EQ(state_.user.user_id, 42);
}

TEST_F(AccountProfile, FailedSetUpDropsThePreviousProfile) {
  ASSERT_TRUE(set_up_profile(state_.identity, state_.user, R"({"id": 42})", true));
  EXPECT_FALSE(set_up_profile(state_.identity, state_.user, R"({"name": "x"})", true));
  EXPECT_FALSE(state_.user.profile);
  EXPECT_EQ(state_.user.user_id, 0);
}

TEST_F(AccountProfile, SetUpFromDiskRemovesOnlyStaleFilesOfTheTracksFolder) {
  ASSERT_TRUE(set_up_profile(state_.identity, state_.user, R"({"id": 7})", true));
  write_bytes(temp_.file("7/tr/a.str"), "x");
  write_bytes(temp_.file("7/tr/a.trk"), "x");
  write_bytes(temp_.file("7/tr/b.STR"), "x");
  // A directory with the stale suffix must survive. It shares its name with b.STR except for case,
  // so the test needs a case-sensitive file system.
  os::make_directory(temp_.file("7/tr/b.str"));
  ASSERT_TRUE(set_up_profile(state_.identity, state_.user, R"({"id": 7})", false));
  EXPECT_FALSE(os::is_regular_file(temp_.file("7/tr/a.str")));
  EXPECT_TRUE(os::is_regular_file(temp_.file("7/tr/a.trk")));
  EXPECT_TRUE(os::is_regular_file(temp_.file("7/tr/b.STR")));
  EXPECT_TRUE(os::is_directory(temp_.file("7/tr/b.str")));
}

}  // namespace
}  // namespace crateway
