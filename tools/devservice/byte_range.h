// What a "Range" request header asks of a body of a known size: the whole body (no header, or
// one the service does not serve: several ranges, or a malformed one, which HTTP says to
// ignore), one part of it, or nothing it has (416). Called by the audio route on answer threads;
// pure, no lock.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_BYTE_RANGE_H
#define CRATEWAY_TOOLS_DEVSERVICE_BYTE_RANGE_H

#include <cstdint>
#include <string_view>

namespace crateway::devservice {

struct ByteRange {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  int64_t first = 0;   // of the part
  int64_t length = 0;  // of the part
};

// For "bytes=N-", "bytes=N-M" (M past the end means the end) and "bytes=-S" (the last S bytes)
// over a body of total bytes.
ByteRange parse_byte_range(std::string_view header, int64_t total);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_BYTE_RANGE_H
