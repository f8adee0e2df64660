// LogRecorder: a logger whose messages the store tests read back as "level text" lines (for
// example "error Download error of asset 5: Unknown track") and can wait for, since loads end
// on request threads.
#ifndef CRATEWAY_TESTS_STORE_LOG_RECORDER_H
#define CRATEWAY_TESTS_STORE_LOG_RECORDER_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace crateway::testing {

class LogRecorder {
 public:
  LogRecorder();

  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

  std::vector<std::string> lines() const;
  size_t count(const std::string& line) const;
  bool contains(const std::string& line) const { return count(line) > 0; }
  // Waits (up to a minute) until line has been logged at least times times.
  bool wait_for(const std::string& line, size_t times = 1) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_STORE_LOG_RECORDER_H
