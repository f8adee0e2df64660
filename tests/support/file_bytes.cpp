// Whole files as bytes: see file_bytes.h.
#include "support/file_bytes.h"

#include <fstream>
#include <iterator>

namespace crateway::testing {

std::string read_bytes(const std::string& path) {
  // Binary mode keeps every byte as it is. A file that cannot be opened yields no characters,
  // hence "".
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
  // Truncating removes the tail of a longer old file. The stream is flushed and closed on return.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace crateway::testing
