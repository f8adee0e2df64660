// Process-wide sinks and logger table. Sinks are made by the first facade that finds them
// missing and are not replaced while they are kept, so the first logger made decides what every
// client logs until the last lease lets sinks and table go.
#include "os/logging.h"

#include <map>
#include <mutex>
#include <utility>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace crateway::os {
namespace {

struct LoggingState {
  std::mutex sinks_mutex;
  spdlog::sink_ptr console_sink;
  spdlog::sink_ptr file_sink;
  spdlog::sink_ptr null_sink;
  std::mutex table_mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  std::mutex lease_mutex;
  size_t leases = 0;  // guarded by lease_mutex
};

// What the end of the last lease takes out of the state, dropped outside its locks: a file sink
// flushes and closes its file as it goes.
struct KeptLogging {
  spdlog::sink_ptr console_sink;
  spdlog::sink_ptr file_sink;
  spdlog::sink_ptr null_sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

LoggingState& state() {
  // Never destroyed: library threads may still log while the process exits.
  static auto* logging_state = new LoggingState();
  return *logging_state;
}

void set_up_sinks(LoggingState& logging, const LogConfig& config) {
  std::lock_guard<std::mutex> guard(logging.sinks_mutex);
  if (config.enable) {
    if (!logging.console_sink && !logging.file_sink) {
      logging.console_sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
      try {
        logging.file_sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            config.file_name, static_cast<size_t>(config.max_file_size),
            static_cast<size_t>(config.file_count));
      } catch (const spdlog::spdlog_ex&) {
        // A log file that cannot be opened must not stop the client: log to the console only.
      }
      logging.console_sink->set_level(to_spdlog_level(config.console_level, spdlog::level::trace));
      if (logging.file_sink) {
        logging.file_sink->set_level(to_spdlog_level(config.file_level, spdlog::level::trace));
      }
    }
  } else if (!logging.null_sink) {
    logging.null_sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  }
}

KeptLogging take_kept(LoggingState& logging) {
  KeptLogging kept;
  {
    std::lock_guard<std::mutex> guard(logging.sinks_mutex);
    kept.console_sink = std::move(logging.console_sink);
    kept.file_sink = std::move(logging.file_sink);
    kept.null_sink = std::move(logging.null_sink);
  }
  std::lock_guard<std::mutex> guard(logging.table_mutex);
  kept.loggers.swap(logging.loggers);
  return kept;
}

}  // namespace

LoggerLease::LoggerLease() {
  LoggingState& logging = state();
  std::lock_guard<std::mutex> guard(logging.lease_mutex);
  ++logging.leases;
}

LoggerLease::LoggerLease(LoggerLease&& other) noexcept : held_(other.held_) {
  other.held_ = false;
}

LoggerLease::~LoggerLease() {
  if (!held_) {
    return;
  }
  LoggingState& logging = state();
  KeptLogging released;
  std::lock_guard<std::mutex> guard(logging.lease_mutex);
  if (--logging.leases == 0) {
    released = take_kept(logging);
  }
}

spdlog::level::level_enum to_spdlog_level(int setting_level, spdlog::level::level_enum fallback) {
  switch (setting_level) {
    case 0:
      return spdlog::level::off;
    case 1:
      return spdlog::level::critical;
    case 2:
      return spdlog::level::err;
    case 3:
      return spdlog::level::warn;
    case 4:
      return spdlog::level::info;
    case 5:
      return spdlog::level::debug;
    case 6:
      return spdlog::level::trace;
    default:
      return fallback;
  }
}

std::shared_ptr<spdlog::logger> library_logger(const LogConfig& config) {
  LoggingState& logging = state();
  set_up_sinks(logging, config);
  // The sink levels accept 0..5 and give trace otherwise; the logger level accepts 0..6.
  const spdlog::level::level_enum level = to_spdlog_level(
      config.level >= 0 && config.level <= 6 ? config.level : 0, spdlog::level::off);
  {
    std::lock_guard<std::mutex> guard(logging.table_mutex);
    auto found = logging.loggers.find(kLoggerName);
    if (found != logging.loggers.end()) {
      return found->second;
    }
  }
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard<std::mutex> guard(logging.sinks_mutex);
    if (logging.console_sink && logging.file_sink) {
      logger = std::make_shared<spdlog::logger>(
          kLoggerName, spdlog::sinks_init_list{logging.console_sink, logging.file_sink});
    } else if (logging.console_sink) {
      // Logging was asked for but its file could not be opened.
      logger = std::make_shared<spdlog::logger>(kLoggerName, logging.console_sink);
    } else {
      if (!logging.null_sink) {
        logging.null_sink = std::make_shared<spdlog::sinks::null_sink_mt>();
      }
      logger = std::make_shared<spdlog::logger>(kLoggerName, logging.null_sink);
    }
  }
  logger->set_level(level);
  std::lock_guard<std::mutex> guard(logging.table_mutex);
  return logging.loggers.emplace(kLoggerName, logger).first->second;
}

}  // namespace crateway::os
