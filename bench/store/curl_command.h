// The curl command line as the benchmarks' yardstick: runs curl as a child process and measures
// it from spawning to exit, or to the moment its output reaches a given size.
#ifndef CRATEWAY_BENCH_STORE_CURL_COMMAND_H
#define CRATEWAY_BENCH_STORE_CURL_COMMAND_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace crateway::bench {

struct CurlRun {
  bool ok = false;
  std::string output;  // what curl wrote to its standard output (when captured)
};

// Runs curl with arguments and waits for it; captures its standard output.
CurlRun run_curl(const std::vector<std::string>& arguments);

// The audio bytes curl must receive to match the plug-in's first readable byte: the readable
// count stays 32768 bytes behind the received count, and the service sends audio in TLS records
// of 16 KiB, so stopping at exactly 32768 would wait for one record fewer than the plug-in.
inline constexpr size_t kFirstReadableBytes = 32768 + 1;

// Runs curl with arguments, reads its standard output until at least bytes have arrived, then
// stops curl. Whether that many arrived.
bool run_curl_until(const std::vector<std::string>& arguments, size_t bytes);

}  // namespace crateway::bench

#endif  // CRATEWAY_BENCH_STORE_CURL_COMMAND_H
