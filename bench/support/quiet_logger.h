// The logger that benchmarks hand the library's parts: it drops every message, so that what is
// measured is the work and not the log. One for the whole process; usable from any thread.
#ifndef CRATEWAY_BENCH_SUPPORT_QUIET_LOGGER_H
#define CRATEWAY_BENCH_SUPPORT_QUIET_LOGGER_H

#include <memory>

#include <spdlog/logger.h>

namespace crateway::bench {

std::shared_ptr<spdlog::logger> quiet_logger();

}  // namespace crateway::bench

#endif  // CRATEWAY_BENCH_SUPPORT_QUIET_LOGGER_H
