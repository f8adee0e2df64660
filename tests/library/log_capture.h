// A logger for the library tests that keeps what it was told, so tests can assert the exact
// messages and their levels ("error Failed to ...").
#ifndef CRATEWAY_TESTS_LIBRARY_LOG_CAPTURE_H
#define CRATEWAY_TESTS_LIBRARY_LOG_CAPTURE_H

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace crateway::testing {

class LogCapture {
 public:
  LogCapture()
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024)),
        logger_(std::make_shared<spdlog::logger>("library-test", sink_)) {
    logger_->set_level(spdlog::level::trace);
  }

  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

  // The messages logged since the last call, oldest first, each as "level text".
  std::vector<std::string> take() {
    std::vector<std::string> messages;
    const auto logged = sink_->last_raw();
    for (size_t i = taken_; i < logged.size(); ++i) {
      messages.push_back(
          fmt::format("{} {}", spdlog::level::to_string_view(logged[i].level),
                      fmt::string_view(logged[i].payload.data(), logged[i].payload.size())));
    }
    taken_ = logged.size();
    return messages;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  size_t taken_ = 0;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_LIBRARY_LOG_CAPTURE_H
