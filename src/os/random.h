// The system's cryptographic random source.
#ifndef CRATEWAY_OS_RANDOM_H
#define CRATEWAY_OS_RANDOM_H

#include <cstddef>
#include <cstdint>

namespace crateway::os {

// Fills buffer with length random bytes from the kernel; false when the draw failed.
bool random_bytes(void* buffer, size_t length) noexcept;

}  // namespace crateway::os

#endif  // CRATEWAY_OS_RANDOM_H
