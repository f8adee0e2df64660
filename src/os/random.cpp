// The system's cryptographic random source (see random.h), callable from any thread.
#include "os/random.h"

#include <cerrno>

#include <sys/random.h>

namespace crateway::os {

bool random_bytes(void* buffer, size_t length) noexcept {
  auto* out = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t got = getrandom(out, length, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    out += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace crateway::os
