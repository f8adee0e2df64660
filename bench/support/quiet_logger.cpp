// The logger that drops everything: see quiet_logger.h.
#include "support/quiet_logger.h"

#include <spdlog/sinks/null_sink.h>

namespace crateway::bench {

std::shared_ptr<spdlog::logger> quiet_logger() {
  static const auto logger =
      std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  return logger;
}

}  // namespace crateway::bench
