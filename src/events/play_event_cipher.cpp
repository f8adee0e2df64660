// AES-256-CBC through OpenSSL's EVP interface; see play_event_cipher.h.
#include "events/play_event_cipher.h"

#include <climits>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace crateway {
namespace {

// The vector starts inside the text that also supplies the key, so bytes 12 to 27 serve both.
constexpr size_t kVectorOffset = 12;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::optional<std::string> run_cipher(const std::string& input, const PlayEventKey& key,
                                      bool encipher) {
  // With padding off, only whole blocks can be processed, and EVP_CipherUpdate takes its length as
  // an int.
  if (input.size() % kPlayEventBlockSize != 0 || input.size() > INT_MAX) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  // Padding is turned off so that output and input have equal length: 48 bytes stay 48, where
  // padding would make them 64.
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.key.data(),
                        key.vector.data(), encipher ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return std::nullopt;
  }
  std::string output(input.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  int written = 0;
  int finished = 0;
  if (EVP_CipherUpdate(context.get(), out, &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), out + written, &finished) != 1 ||
      static_cast<size_t>(written) + static_cast<size_t>(finished) != input.size()) {
    return std::nullopt;
  }
  return output;
}

}  // namespace

PlayEventKey play_event_key(int64_t play_timestamp) {
  // Nine is a minimum width, so the text has at least 39 bytes and both copies below stay inside
  // it. For 1700000000 it has 43: the key is the first three numbers with their two spaces, and
  // the vector is "700000000 170000".
  const std::string material = fmt::format("{0:>9} {0:>9} {0:>9} {0:>9}", play_timestamp);
  PlayEventKey derived;
  std::memcpy(derived.key.data(), material.data(), derived.key.size());
  std::memcpy(derived.vector.data(), material.data() + kVectorOffset, derived.vector.size());
  return derived;
}

std::optional<std::string> encipher_play_event(const std::string& plain, const PlayEventKey& key) {
  return run_cipher(plain, key, true);
}

// A wrong key is not reported here: without padding there is nothing to check, and the result is
// just meaningless bytes. The caller has to judge them, as Event::content does by parsing the text
// as JSON.
std::optional<std::string> decipher_play_event(const std::string& enciphered,
                                               const PlayEventKey& key) {
  return run_cipher(enciphered, key, false);
}

}  // namespace crateway
