// The enciphered credential files (see credential_files.h): OpenSSL's SHA-256 and AES-256-CBC,
// with every key and vector buffer wiped after use. Called with the client lock held.
#include "auth/credential_files.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "client/client.h"
#include "os/file_reader.h"
#include "os/files.h"

namespace crateway {
namespace {

// Derives an AES key and vector from the client's identity and uses them to store and recover the
// user id and the refresh token. Nothing derived is cached: each write or read builds its key and
// vector afresh, so both sides must arrive at the same bytes, and changing an offset, round count
// or byte order makes stored files unreadable. The user id's vector comes from the device id
// alone, because the id is unknown until that file is read; the token's vector also needs the id,
// so the id has to be known first.
constexpr const char* kUserIdFile = "u.txt";
constexpr const char* kRefreshTokenFile = "r.txt";
constexpr size_t kKeyMaterialOffset = 289;
// The 32 bytes starting at offset 289 end at 321, so the two constants must change together.
constexpr size_t kKeyBlockMinimum = 321;
constexpr int kDoubleDigestRounds = 500;
constexpr size_t kUserIdDigits = 10;
constexpr size_t kDeviceIdMinimum = 20;
constexpr size_t kDeviceIdForUserVector = 24;
constexpr size_t kCipherBlock = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Wipes a buffer of secret text when it goes out of scope.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

using Digest = SecretBytes<SHA256_DIGEST_LENGTH>;

void sha256(const void* data, size_t length, Digest& out) {
  SHA256(static_cast<const unsigned char*>(data), length, out.bytes.data());
}

// Walks both digests backwards from their last byte: vector byte 0 is a[31] ^ b[31] and byte 15 is
// a[16] ^ b[16]. The first 16 bytes of each digest are unused.
InitialisationVector vector_from(const Digest& a, const Digest& b) {
  InitialisationVector vector;
  for (size_t i = 0; i < 16; ++i) {
    vector.bytes[i] = a.bytes[31 - i] ^ b.bytes[31 - i];
  }
  return vector;
}

// Runs AES-256-CBC without padding over whole blocks; false on any cipher error.
bool run_cipher(bool encrypt, const InstallationKey& key, const InitialisationVector& vector,
                const std::string& input, std::string& output) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.bytes.data(),
                        vector.bytes.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return false;
  }
  // OpenSSL asks for room for one block beyond the input; the resize below cuts the text to what
  // was written.
  output.assign(input.size() + kCipherBlock, '\0');
  int written = 0;
  int final_written = 0;
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  if (EVP_CipherUpdate(context.get(), out, &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), out + written, &final_written) != 1) {
    return false;
  }
  output.resize(static_cast<size_t>(written + final_written));
  return true;
}

}  // namespace

template <size_t N>
SecretBytes<N>::SecretBytes(SecretBytes&& other) noexcept : bytes(other.bytes) {
  // Moving an array copies it, so the source must be wiped here or a second copy of the secret
  // would linger.
  OPENSSL_cleanse(other.bytes.data(), N);
}

template <size_t N>
SecretBytes<N>::~SecretBytes() {
  OPENSSL_cleanse(bytes.data(), N);
}

// The template's members are defined in this file, so other files can link only the sizes
// instantiated here; a new size needs its own line.
template struct SecretBytes<16>;
template struct SecretBytes<32>;

std::optional<InstallationKey> installation_key(const std::string& client_id,
                                                const std::vector<uint8_t>& key_block) {
  if (client_id.size() < 32 || key_block.size() < kKeyBlockMinimum) {
    return std::nullopt;
  }
  SecretBytes<32> material;
  for (size_t i = 0; i < 32; ++i) {
    // Only the first 32 characters of the client id enter the key; the size check above keeps both
    // reads in bounds.
    material.bytes[i] = key_block[kKeyMaterialOffset + i] ^ static_cast<uint8_t>(client_id[i]);
  }
  Digest digest;
  Digest inner;
  sha256(material.bytes.data(), material.bytes.size(), digest);
  // The digest bounces between the two buffers and ends in the first: 1 + 2 * 500 = 1001 hashes in
  // all.
  for (int round = 0; round < kDoubleDigestRounds; ++round) {
    sha256(digest.bytes.data(), digest.bytes.size(), inner);
    sha256(inner.bytes.data(), inner.bytes.size(), digest);
  }
  InstallationKey key;
  for (size_t i = 0; i < 32; ++i) {
    key.bytes[i] = digest.bytes[31 - i];
  }
  return key;
}

std::optional<InitialisationVector> device_vector(const std::string& device_id) {
  if (device_id.size() < kDeviceIdMinimum) {
    return std::nullopt;
  }
  Digest a;
  Digest b;
  // Characters 0 to 9 and 10 to 19 are hashed separately, hence the minimum of 20; later ones have
  // no effect.
  sha256(device_id.data(), 10, a);
  sha256(device_id.data() + 10, 10, b);
  return vector_from(a, b);
}

InitialisationVector user_vector(int64_t user_id, const std::string& device_id) {
  uint8_t id_bytes[8];
  for (int i = 0; i < 8; ++i) {
    // Lowest byte first whatever the machine's byte order: id 258 gives 2, 1, then six zeros.
    id_bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(user_id) >> (8 * i));
  }
  Digest a;
  Digest b;
  sha256(id_bytes, sizeof id_bytes, a);
  // A device id shorter than 24 characters is used whole, so this vector exists for any length.
  sha256(device_id.data(), std::min(device_id.size(), kDeviceIdForUserVector), b);
  return vector_from(a, b);
}

bool write_enciphered_file(const std::string& path, const std::string& plaintext,
                           const InstallationKey& key, const InitialisationVector& vector) {
  WipedText filled{plaintext};
  // Rounds up to whole blocks: 43 characters become 48, while 16 stay 16.
  filled.text.resize((plaintext.size() + kCipherBlock - 1) / kCipherBlock * kCipherBlock, '\0');
  std::string enciphered;
  if (!run_cipher(true, key, vector, filled.text, enciphered)) {
    return false;
  }
  return os::write_file(path, enciphered.data(), enciphered.size(), "wb") == enciphered.size();
}

std::optional<std::string> read_enciphered_file(const std::string& path, const InstallationKey& key,
                                                const InitialisationVector& vector) {
  const uint32_t size = os::file_size(path);
  if (size == 0 || size % kCipherBlock != 0) {
    return std::nullopt;
  }
  os::file::FileReader reader(path, "rb");
  std::string enciphered(reader.size(), '\0');
  // The size is compared again because the file may have changed between the check and the
  // opening.
  if (reader.size() != size || !reader.read(enciphered.data(), enciphered.size())) {
    return std::nullopt;
  }
  WipedText plain;
  if (!run_cipher(false, key, vector, enciphered, plain.text)) {
    return std::nullopt;
  }
  // Stops at the first zero byte, which drops the fill; the text is copied out before its buffer
  // is wiped.
  return std::string(plain.text.c_str());
}

void write_user_id(const ClientIdentity& identity, int64_t user_id) {
  auto key = installation_key(identity.client_id, identity.key_block);
  auto vector = device_vector(identity.device_id);
  // Without a key or vector nothing is written, and an existing file stays as it was.
  if (!key || !vector) {
    return;
  }
  const std::string id = std::to_string(user_id).substr(0, kUserIdDigits);
  write_enciphered_file(os::join_path(identity.data_folder, kUserIdFile), id, *key, *vector);
}

std::optional<std::string> read_user_id(const ClientIdentity& identity) {
  auto key = installation_key(identity.client_id, identity.key_block);
  auto vector = device_vector(identity.device_id);
  if (!key || !vector) {
    return std::nullopt;
  }
  return read_enciphered_file(os::join_path(identity.data_folder, kUserIdFile), *key, *vector);
}

void write_refresh_token(const ClientIdentity& identity, const UserAccount& user,
                         const std::string& token) {
  auto key = installation_key(identity.client_id, identity.key_block);
  if (!key || !user.user_folder) {
    return;
  }
  // The token can be recovered only with the same user id and device id that wrote it.
  const InitialisationVector vector = user_vector(user.user_id, identity.device_id);
  write_enciphered_file(os::join_path(*user.user_folder, kRefreshTokenFile), token, *key, vector);
}

std::optional<std::string> read_refresh_token(const ClientIdentity& identity,
                                              const UserAccount& user) {
  auto key = installation_key(identity.client_id, identity.key_block);
  if (!key || !user.user_folder) {
    return std::nullopt;
  }
  const InitialisationVector vector = user_vector(user.user_id, identity.device_id);
  return read_enciphered_file(os::join_path(*user.user_folder, kRefreshTokenFile), *key, vector);
}

}  // namespace crateway
