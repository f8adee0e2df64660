// libFuzzer target for the enciphered credential files ("u.txt", "r.txt"). Each input is written
// as the whole file and read back with read_enciphered_file under one fixed installation key and
// vector, as start-up would read a file that was cut short, tampered with or written by another
// installation. Whatever it yields must be a text without zero bytes that survives a write and a
// second read unchanged; a violation aborts.
//
// Single-threaded, driven by libFuzzer. The file lives in a temporary folder made on the first
// input and removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "auth/credential_files.h"
#include "host_harness/temp_folder.h"
#include "os/files.h"

namespace {

using crateway::InitialisationVector;
using crateway::InstallationKey;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_credential_files: %s\n", what);
  std::abort();
}

class Fixture {
 public:
  Fixture() {
    std::vector<uint8_t> key_block(400);
    for (size_t i = 0; i < key_block.size(); ++i) {
      key_block[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    auto key = crateway::installation_key("fuzz-client-id-0123456789abcdefghij", key_block);
    auto vector = crateway::device_vector("fuzz-device-0123456789");
    if (!key || !vector) {
      fail("no key or vector for the fixed client");
    }
    key_.emplace(std::move(*key));
    vector_.emplace(std::move(*vector));
  }
  std::string file() const { return folder_.file("u.txt"); }
  const InstallationKey& key() const { return *key_; }
  const InitialisationVector& vector() const { return *vector_; }

 private:
  crateway::harness::TempFolder folder_{"fuzz_credentials"};
  std::optional<InstallationKey> key_;
  std::optional<InitialisationVector> vector_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  const std::string path = fixture.file();
  crateway::os::remove_file(path);
  if (size > 0 && crateway::os::write_file(path, data, size, "wb") != size) {
    fail("the input could not be written");
  }
  const std::optional<std::string> plain =
      crateway::read_enciphered_file(path, fixture.key(), fixture.vector());
  if (!plain) {
    return 0;
  }
  if (plain->find('\0') != std::string::npos) {
    fail("a read text holds a zero byte");
  }
  if (!crateway::write_enciphered_file(path, *plain, fixture.key(), fixture.vector())) {
    fail("a read text could not be written back");
  }
  const std::optional<std::string> again =
      crateway::read_enciphered_file(path, fixture.key(), fixture.vector());
  if (plain->empty() ? again && !again->empty() : again != plain) {
    fail("a written text does not read back");
  }
  return 0;
}
