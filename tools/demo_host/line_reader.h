// Reads the interactive prompt's input a line at a time straight from a file descriptor, so
// that the live deck view can ask whether a line has been typed without blocking. Used on the
// prompt's thread only; no lock.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_LINE_READER_H
#define CRATEWAY_TOOLS_DEMO_HOST_LINE_READER_H

#include <chrono>
#include <optional>
#include <string>

namespace demo {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line break; waits for it. Null once the input has ended.
  std::optional<std::string> read_line();

  // True when read_line would return at once: a whole line is waiting or the input has ended.
  bool line_waiting(std::chrono::milliseconds limit);

 private:
  // One read of whatever is there, waiting up to timeout_ms (-1: no limit).
  void fill(int timeout_ms);
  bool has_line() const { return ended_ || buffer_.find('\n') != std::string::npos; }

  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_LINE_READER_H
