// The library's logger: one spdlog logger named "libcrateway" shared by every client slot of the
// process. The first library facade of the process decides its sinks and level; later ones get
// the same logger whatever their settings say.
//
// Whoever knows when the plug-in's work ends holds a LoggerLease meanwhile: the end of the last
// lease lets the sinks and the logger go (the log file closes once no facade holds the logger
// any more), and the next facade sets them up anew from its own settings. Without any lease
// taken they stay for the life of the process.
//
// Thread safety: library_logger() may be called from several threads; the sinks are the
// mutex-protected variants, so all threads may log at once.
#ifndef CRATEWAY_OS_LOGGING_H
#define CRATEWAY_OS_LOGGING_H

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace crateway::os {

inline constexpr const char* kLoggerName = "libcrateway";

// What the settings say about logging, on the settings' level scale (0 off ... 6 trace).
struct LogConfig {
  bool enable = false;
  int level = 1;
  int console_level = 0;
  int file_level = 6;
  int max_file_size = 1048576;
  int file_count = 1;
  std::string file_name = "crateway.log";
};

// Keeps the sinks and the logger of library_logger() while it lives; any thread may take and end
// one.
class LoggerLease {
 public:
  LoggerLease();
  ~LoggerLease();
  LoggerLease(LoggerLease&& other) noexcept;
  LoggerLease(const LoggerLease&) = delete;
  LoggerLease& operator=(const LoggerLease&) = delete;
  LoggerLease& operator=(LoggerLease&&) = delete;

 private:
  bool held_ = true;  // false once moved from
};

// Sets up the process-wide sinks that config asks for (if still missing) and returns the shared
// logger, creating it on first use.
std::shared_ptr<spdlog::logger> library_logger(const LogConfig& config);

// The logging library's level for a level of the settings' scale; values outside the scale map
// to fallback.
spdlog::level::level_enum to_spdlog_level(int setting_level, spdlog::level::level_enum fallback);

}  // namespace crateway::os

#endif  // CRATEWAY_OS_LOGGING_H
