// LogCapture: a logger that keeps every message it is given as a "level text" line (for example
// "error Download error of asset 5: Unknown track"), so that tests can assert the exact
// messages, take the ones since their last look, or wait for one that a library thread is about
// to log. Messages arrive on any thread; the lines are guarded by the capture's own mutex.
#ifndef CRATEWAY_TESTS_SUPPORT_LOG_CAPTURE_H
#define CRATEWAY_TESTS_SUPPORT_LOG_CAPTURE_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

namespace crateway::testing {

class LogCapture {
 public:
  LogCapture();

  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

  // Every line logged so far, oldest first.
  std::vector<std::string> lines() const;
  // The lines logged since the last take(), oldest first.
  std::vector<std::string> take();
  size_t count(const std::string& line) const;
  bool contains(const std::string& line) const { return count(line) > 0; }
  // Waits (real time, up to a minute) until line has been logged at least `times` times.
  bool wait_for(const std::string& line, size_t times = 1) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  size_t taken_ = 0;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_LOG_CAPTURE_H
