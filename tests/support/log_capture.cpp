// The capturing logger: see log_capture.h.
#include "support/log_capture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

namespace crateway::testing {

// The sink keeps its own lock around the lines, so that waiting for a line needs no help from
// spdlog's locking (hence base_sink's null mutex).
class LogCapture::Sink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  std::vector<std::string> lines() const {
    const std::lock_guard<std::mutex> hold(lines_mutex_);
    return lines_;
  }

  // Counts whole lines that equal line exactly, including the level prefix. Lines already logged
  // count too, and the result is false if a minute passes first.
  bool wait_for(const std::string& line, size_t times) const {
    std::unique_lock<std::mutex> hold(lines_mutex_);
    return logged_.wait_for(hold, std::chrono::seconds(60), [&] {
      return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line)) >= times;
    });
  }

 protected:
  // Builds the line from the raw payload instead of a formatter pattern, so it has no timestamp:
  // level error with payload "x" gives "error x". The payload is passed with its size because a
  // string view need not end in a null character.
  void sink_it_(const spdlog::details::log_msg& message) override {
    const std::lock_guard<std::mutex> hold(lines_mutex_);
    lines_.push_back(fmt::format("{} {}", spdlog::level::to_string_view(message.level),
                                 fmt::string_view(message.payload.data(), message.payload.size())));
    logged_.notify_all();
  }
  void flush_() override {}

 private:
  mutable std::mutex lines_mutex_;
  mutable std::condition_variable logged_;
  std::vector<std::string> lines_;
};

LogCapture::LogCapture()
    : sink_(std::make_shared<Sink>()), logger_(std::make_shared<spdlog::logger>("test", sink_)) {
  // A new spdlog logger starts at info, which would drop debug and trace messages.
  logger_->set_level(spdlog::level::trace);
}

std::vector<std::string> LogCapture::lines() const {
  return sink_->lines();
}

// taken_ is the number of lines already handed out. With taken_ at 3 and five lines logged, this
// returns the last two and sets it to 5. Both steps use the same snapshot, so a line logged
// meanwhile is left for the next call.
std::vector<std::string> LogCapture::take() {
  std::vector<std::string> logged = sink_->lines();
  std::vector<std::string> taken(logged.begin() + static_cast<std::ptrdiff_t>(taken_),
                                 logged.end());
  taken_ = logged.size();
  return taken;
}

size_t LogCapture::count(const std::string& line) const {
  const std::vector<std::string> logged = sink_->lines();
  return static_cast<size_t>(std::count(logged.begin(), logged.end(), line));
}

bool LogCapture::wait_for(const std::string& line, size_t times) const {
  return sink_->wait_for(line, times);
}

}  // namespace crateway::testing
