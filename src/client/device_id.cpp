// The device id (see device_id.h), read or made at client start-up on the host thread.
#include "client/device_id.h"

#include <cstdint>

#include <openssl/evp.h>

#include "os/clock.h"
#include "os/files.h"
#include "os/random.h"

namespace crateway {
namespace {

constexpr const char* kDeviceIdFile = "d.txt";
constexpr int kRandomAttempts = 10;

uint32_t random_word() {
  for (int attempt = 0; attempt < kRandomAttempts; ++attempt) {
    uint32_t word = 0;
    if (os::random_bytes(&word, sizeof word)) {
      return word;
    }
  }
  return 0;
}

void put_little_endian(unsigned char* out, uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<unsigned char>(word >> (8 * i));
  }
}

}  // namespace

std::string new_device_id() {
  unsigned char raw[16];
  put_little_endian(raw, random_word());
  put_little_endian(raw + 4, static_cast<uint32_t>(os::clock().wall_seconds()));
  put_little_endian(raw + 8, random_word());
  put_little_endian(raw + 12, random_word());
  unsigned char encoded[25];
  const int length = EVP_EncodeBlock(encoded, raw, sizeof raw);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
}

std::string load_or_create_device_id(const std::string& data_folder) {
  if (auto stored = os::read_text_file(data_folder, kDeviceIdFile); stored && !stored->empty()) {
    return *stored;
  }
  std::string device_id = new_device_id();
  // A failed write is harmless: the next start makes another id.
  os::write_text_file(data_folder, kDeviceIdFile, device_id);
  return device_id;
}

}  // namespace crateway
