// Line reader of the interactive prompt: see line_reader.h.
#include "line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace demo {

std::optional<std::string> LineReader::read_line() {
  while (!has_line()) {
    // The wait has no limit, so the loop ends on a whole line or the end of input.
    fill(-1);
  }
  const size_t end = buffer_.find('\n');
  if (end == std::string::npos && buffer_.empty()) {
    return std::nullopt;
  }
  std::string line = buffer_.substr(0, end);
  // If the input ended without a last line break, end is npos and the whole buffer is the line;
  // otherwise the break goes too, so "a\nb" leaves "b".
  buffer_.erase(0, end == std::string::npos ? std::string::npos : end + 1);
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

bool LineReader::line_waiting(std::chrono::milliseconds limit) {
  if (!has_line()) {
    fill(static_cast<int>(limit.count()));
  }
  return has_line();
}

void LineReader::fill(int timeout_ms) {
  pollfd waiting{fd_, POLLIN, 0};
  const int ready = poll(&waiting, 1, timeout_ms);
  // An interrupted poll is not the end of input: read_line just polls again.
  if (ready < 0 && errno != EINTR) {
    ended_ = true;
  }
  if (ready <= 0) {
    return;
  }
  char block[4096];
  const ssize_t got = read(fd_, block, sizeof block);
  if (got > 0) {
    buffer_.append(block, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    ended_ = true;
  }
}

}  // namespace demo
