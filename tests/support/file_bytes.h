// Whole files as byte strings, for tests that check what the library wrote or plant what it will
// read. Called on the test's thread.
#ifndef CRATEWAY_TESTS_SUPPORT_FILE_BYTES_H
#define CRATEWAY_TESTS_SUPPORT_FILE_BYTES_H

#include <string>

namespace crateway::testing {

// Reads a whole file as bytes ("" when missing).
std::string read_bytes(const std::string& path);
// Replaces the file's content with bytes.
void write_bytes(const std::string& path, const std::string& bytes);

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_FILE_BYTES_H
