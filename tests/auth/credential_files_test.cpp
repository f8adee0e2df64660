// The enciphered login files, checked against an independent implementation of AES (the
// openssl command line) with a key and vector derived here from their definition.
#include "auth/credential_files.h"

#include <openssl/sha.h>

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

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

// Only the first 32 characters enter the key; the five after them have no effect on it.
const std::string kClientId = "credential-client-id-0123456789abcdef";  // 37 characters
// 24 characters, the most that the vector takes from a device id.
const std::string kDeviceId = "AAECAwQFBgcICQoLDA0ODw==";

std::string hex(const uint8_t* bytes, size_t length) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    out += digits;
  }
  return out;
}

std::array<uint8_t, 32> digest(const void* data, size_t length) {
  std::array<uint8_t, 32> out;
  SHA256(static_cast<const unsigned char*>(data), length, out.data());
  return out;
}

// The key as the file format defines it, written out independently of the library.
std::string expected_key_hex(const std::vector<uint8_t>& key_block, const std::string& client_id) {
  // Bytes 289 to 320 of the key block are combined with the first 32 characters of the client id.
  // The block must therefore hold at least 321 bytes and the id at least 32 characters, the two
  // limits that the short-input tests below step just under.
  uint8_t material[32];
  for (int i = 0; i < 32; ++i) {
    material[i] = key_block[289 + i] ^ static_cast<uint8_t>(client_id[i]);
  }
  auto h = digest(material, 32);
  // Each round digests twice, so with the first digest above the material goes through SHA-256
  // 1001 times.
  for (int round = 0; round < 500; ++round) {
    auto once = digest(h.data(), 32);
    h = digest(once.data(), 32);
  }
  uint8_t key[32];
  // The key is the last digest in reverse byte order: key[0] is h[31].
  for (int i = 0; i < 32; ++i) {
    key[i] = h[31 - i];
  }
  return hex(key, 32);
}

// Both digests are read backwards from their last byte, so the vector uses bytes 31 down to 16 of
// each and ignores the first half. Tying it to user and device makes the same token encipher
// differently for either.
std::string expected_user_vector_hex(int64_t user_id, const std::string& device_id) {
  uint8_t id[8];
  // Lowest byte first, whatever the byte order of the machine: 1001 is 0x3E9 and gives E9 03
  // followed by six zeros.
  for (int i = 0; i < 8; ++i) {
    id[i] = static_cast<uint8_t>(static_cast<uint64_t>(user_id) >> (8 * i));
  }
  const auto a = digest(id, 8);
  // The cap on the length keeps the digest inside a device id shorter than 24 characters.
  const auto b = digest(device_id.data(), std::min<size_t>(24, device_id.size()));
  uint8_t vector[16];
  for (int i = 0; i < 16; ++i) {
    vector[i] = a[31 - i] ^ b[31 - i];
  }
  return hex(vector, 16);
}

std::string run(const std::string& command) {
  // If popen fails the pointer is null, pclose is not called and the result is an empty string.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char block[256];
  size_t got;
  while (pipe && (got = std::fread(block, 1, sizeof block, pipe.get())) > 0) {
    // Appending by length keeps the zero bytes of the deciphered text, which a C string append
    // would stop at.
    out.append(block, got);
  }
  return out;
}

class CredentialFiles : public ::testing::Test {
 protected:
  CredentialFiles() {
    state_.identity.client_id = kClientId;
    state_.identity.key_block = harness::fixed_key_block();
    state_.identity.device_id = kDeviceId;
    state_.identity.data_folder = temp_.path();
    // The user folder is the data folder itself here, so r.txt and u.txt lie side by side.
    state_.user.user_folder = temp_.path();
    state_.user.user_id = 1001;
  }
  TempFolder temp_;
  ClientState state_;
};

TEST_F(CredentialFiles, RefreshTokenDeciphersWithTheOpensslCommandLine) {
  state_.login.refresh_token = "rotating-refresh-token-with-41-characters";
  write_refresh_token(state_.identity, state_.user, *state_.login.refresh_token);
  const std::string file = temp_.file("r.txt");
  // 41 characters fill two blocks of 16 and part of a third: 3 * 16 = 48, which leaves 7 bytes of
  // zero fill.
  ASSERT_EQ(os::file_size(file), 48u);
  // With -nopad openssl leaves the fill in its output, so the comparison below covers the fill
  // bytes as well as the token.
  const std::string plain = run("openssl enc -d -aes-256-cbc -nopad -K " +
                                expected_key_hex(state_.identity.key_block, kClientId) + " -iv " +
                                expected_user_vector_hex(1001, kDeviceId) + " -in " + file);
  EXPECT_EQ(plain, *state_.login.refresh_token + std::string(7, '\0'));
  EXPECT_EQ(read_refresh_token(state_.identity, state_.user), state_.login.refresh_token);
}

TEST_F(CredentialFiles, TokenOfWholeBlocksGetsNoFillBlock) {
  state_.login.refresh_token = std::string(32, 't');
  write_refresh_token(state_.identity, state_.user, *state_.login.refresh_token);
  // Two full blocks stay two; padding in the PKCS#7 manner would add a third and give 48 bytes.
  EXPECT_EQ(os::file_size(temp_.file("r.txt")), 32u);
  EXPECT_EQ(read_refresh_token(state_.identity, state_.user), std::string(32, 't'));
}

TEST_F(CredentialFiles, UserIdIsStoredCutToTenDigits) {
  // Twelve digits, of which the first ten are kept and the final "12" is lost. Ten digits with
  // their fill take one block of 16 bytes.
  state_.user.user_id = 123456789012;
  write_user_id(state_.identity, state_.user.user_id);
  EXPECT_EQ(os::file_size(temp_.file("u.txt")), 16u);
  EXPECT_EQ(read_user_id(state_.identity), "1234567890");
}

TEST_F(CredentialFiles, ShortClientIdDisablesBothFiles) {
  // 31 characters, one fewer than the key derivation reads.
  state_.identity.client_id = kClientId.substr(0, 31);
  state_.login.refresh_token = "token";
  write_user_id(state_.identity, state_.user.user_id);
  write_refresh_token(state_.identity, state_.user, *state_.login.refresh_token);
  EXPECT_FALSE(os::is_regular_file(temp_.file("u.txt")));
  EXPECT_FALSE(os::is_regular_file(temp_.file("r.txt")));
}

TEST_F(CredentialFiles, ShortKeyBlockDisablesBothFiles) {
  // The last valid index becomes 319, while the key needs byte 320.
  state_.identity.key_block.resize(320);
  state_.login.refresh_token = "token";
  write_user_id(state_.identity, state_.user.user_id);
  write_refresh_token(state_.identity, state_.user, *state_.login.refresh_token);
  EXPECT_FALSE(os::is_regular_file(temp_.file("u.txt")));
  EXPECT_FALSE(os::is_regular_file(temp_.file("r.txt")));
}

TEST_F(CredentialFiles, ShortDeviceIdDisablesOnlyTheUserIdFile) {
  // The token's vector takes a device id of any length, so r.txt still works with three
  // characters, while u.txt is not written at all.
  state_.identity.device_id = "abc";
  state_.login.refresh_token = "token";
  write_user_id(state_.identity, state_.user.user_id);
  write_refresh_token(state_.identity, state_.user, *state_.login.refresh_token);
  EXPECT_FALSE(os::is_regular_file(temp_.file("u.txt")));
  EXPECT_EQ(read_refresh_token(state_.identity, state_.user), "token");
}

TEST_F(CredentialFiles, FilesOfTheWrongSizeAreNotDeciphered) {
  write_user_id(state_.identity, state_.user.user_id);
  const std::string whole = read_bytes(temp_.file("u.txt"));
  // One byte past a whole block. This, an empty file and an absent file must all read as no value,
  // not as an empty id.
  write_bytes(temp_.file("u.txt"), whole + "x");  // 17 bytes
  EXPECT_FALSE(read_user_id(state_.identity).has_value());
  write_bytes(temp_.file("u.txt"), "");
  EXPECT_FALSE(read_user_id(state_.identity).has_value());
  os::remove_file(temp_.file("u.txt"));
  EXPECT_FALSE(read_user_id(state_.identity).has_value());
}

TEST_F(CredentialFiles, TokenCopiedToAnotherInstallationOrUserIsUnusable) {
  // 52 characters, stored as four blocks. Each reader below changes one input: the device id or
  // the user id changes the vector, the client id changes the key. A different vector in CBC
  // alters the first block, which is enough for the token as a whole to differ, so the checks ask
  // for inequality and not for an absent value.
  state_.login.refresh_token = "a-refresh-token-that-spans-several-blocks-of-sixteen";
  write_refresh_token(state_.identity, state_.user, *state_.login.refresh_token);
  ClientState other_device;
  other_device.identity.client_id = kClientId;
  other_device.identity.key_block = state_.identity.key_block;
  other_device.identity.device_id = "ZZECAwQFBgcICQoLDA0ODw==";
  other_device.user.user_folder = temp_.path();
  other_device.user.user_id = 1001;
  EXPECT_NE(read_refresh_token(other_device.identity, other_device.user),
            state_.login.refresh_token);
  state_.user.user_id = 1002;
  EXPECT_NE(read_refresh_token(state_.identity, state_.user), *state_.login.refresh_token);
  ClientState other_client;
  // Still longer than 32 characters, so a key is derived and the file is deciphered, only with a
  // different key.
  other_client.identity.client_id = "another-client-id-0123456789abcdefgh";
  other_client.identity.key_block = state_.identity.key_block;
  other_client.identity.device_id = kDeviceId;
  other_client.user.user_folder = temp_.path();
  // Back to the user that wrote the file, so that the client id is the only difference.
  other_client.user.user_id = 1001;
  EXPECT_NE(read_refresh_token(other_client.identity, other_client.user),
            *state_.login.refresh_token);
}

}  // namespace
}  // namespace crateway
