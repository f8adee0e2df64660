// The two enciphered files that keep a login across restarts: the last user's id ("u.txt" of
// the data folder) and that user's refresh token ("r.txt" of the user folder). AES-256-CBC under
// an installation key built from the host's key block and the client id, with vectors built from
// the device id (and the user id), so the files are useless to another installation, client id
// or user. The stored form is the plaintext zero-filled to a multiple of 16, nothing else.
//
// Called by the authorisation flow with the client lock held; the functions themselves keep no
// state. Key and vector buffers are wiped after every use.
#ifndef CRATEWAY_AUTH_CREDENTIAL_FILES_H
#define CRATEWAY_AUTH_CREDENTIAL_FILES_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"

namespace crateway {

// A secret of N bytes that is wiped when it goes out of scope.
template <size_t N>
struct SecretBytes {
  std::array<uint8_t, N> bytes{};
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  ~SecretBytes();
};

using InstallationKey = SecretBytes<32>;
using InitialisationVector = SecretBytes<16>;

// Exists only when client_id has at least 32 characters and the key block at least 321 bytes.
std::optional<InstallationKey> installation_key(const std::string& client_id,
                                                const std::vector<uint8_t>& key_block);
// Exists only when the device id has at least 20 characters.
std::optional<InitialisationVector> device_vector(const std::string& device_id);
InitialisationVector user_vector(int64_t user_id, const std::string& device_id);

// Writes plaintext, zero-filled to a multiple of 16 and enciphered, as the whole new file.
bool write_enciphered_file(const std::string& path, const std::string& plaintext,
                           const InstallationKey& key, const InitialisationVector& vector);
// The plaintext up to its first zero byte; nothing for a missing or empty file, a size that is
// not a multiple of 16, or a cipher failure.
std::optional<std::string> read_enciphered_file(const std::string& path, const InstallationKey& key,
                                                const InitialisationVector& vector);

// The client's four operations: the user id in the data folder, the refresh token in the user
// folder (nothing without one). REQUIRES: the client lock is held.
void write_user_id(const ClientIdentity& identity, int64_t user_id);
std::optional<std::string> read_user_id(const ClientIdentity& identity);
void write_refresh_token(const ClientIdentity& identity, const UserAccount& user,
                         const std::string& token);
std::optional<std::string> read_refresh_token(const ClientIdentity& identity,
                                              const UserAccount& user);

}  // namespace crateway

#endif  // CRATEWAY_AUTH_CREDENTIAL_FILES_H
