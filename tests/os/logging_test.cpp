// The logger is process-wide and decided by the first caller while it is kept, so each scenario
// runs in a child process of its own (a death test that exits 0 when every check held).
#include "os/logging.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host_harness/temp_folder.h"
#include "os/files.h"
#include "support/file_bytes.h"

namespace crateway::os {
namespace {

using crateway::harness::TempFolder;
using crateway::testing::read_bytes;
using crateway::testing::write_bytes;

// The file sink stays at 6, which lets everything through, so `level` alone decides what reaches
// the file: with 3 a warning passes and an info line is stopped by the logger itself.
LogConfig enabled_config(const std::string& file, int level = 6) {
  LogConfig config;
  config.enable = true;
  config.level = level;
  config.file_level = 6;
  config.file_name = file;
  return config;
}

// For use inside the child process, where a failed gtest expectation would not reach the parent.
// Each check in a scenario has its own nonzero code, so the exit status the parent reports tells
// which one failed; 0 is kept for success.
#define CHECK_OR_EXIT(condition, code) \
  do {                                 \
    if (!(condition))                  \
      _exit(code);                     \
  } while (0)

TEST(LoggingDeathTest, DisabledLoggingWritesNoFile) {
  TempFolder temp;
  // The child leaves through _exit, which runs no destructors, so the folder is declared outside
  // the statement and is removed by the parent. The empty pattern accepts whatever the child
  // prints on stderr.
  EXPECT_EXIT(
      {
        LogConfig config;
        config.file_name = temp.file("crateway.log");
        auto logger = library_logger(config);
        logger->critical("nothing {}", 1);
        logger->flush();
        CHECK_OR_EXIT(!is_regular_file(temp.file("crateway.log")), 1);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Setting 3 means warn, so the warning sits exactly on the threshold and is kept, while info, one
// step more verbose, is dropped. The flush comes before the read so that buffered lines are in the
// file.
TEST(LoggingDeathTest, EnabledLoggingWritesTheFileAtTheLoggerLevel) {
  TempFolder temp;
  EXPECT_EXIT(
      {
        auto logger = library_logger(enabled_config(temp.file("crateway.log"), 3));
        logger->warn("kept {}", 1);
        logger->info("dropped {}", 2);
        logger->flush();
        const std::string text = read_bytes(temp.file("crateway.log"));
        CHECK_OR_EXIT(text.find("kept 1") != std::string::npos, 1);
        CHECK_OR_EXIT(text.find("[libcrateway]") != std::string::npos, 2);
        CHECK_OR_EXIT(text.find("dropped") == std::string::npos, 3);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The two configs ask for opposite ends of the scale, 6 (trace) and 1 (critical), so a level still
// at trace proves that the second call changed nothing.
TEST(LoggingDeathTest, SecondClientGetsTheFirstLoggerAndNoSecondFile) {
  TempFolder temp;
  EXPECT_EXIT(
      {
        auto first = library_logger(enabled_config(temp.file("first.log"), 6));
        auto second = library_logger(enabled_config(temp.file("second.log"), 1));
        CHECK_OR_EXIT(first == second, 1);
        CHECK_OR_EXIT(!is_regular_file(temp.file("second.log")), 2);
        CHECK_OR_EXIT(second->level() == spdlog::level::trace, 3);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Unlike a second client after an enabled first one, this one does get its file created, but the
// file stays at zero bytes even after a critical message and a flush.
TEST(LoggingDeathTest, FirstClientWithLoggingOffKeepsTheSharedLoggerSilent) {
  TempFolder temp;
  EXPECT_EXIT(
      {
        LogConfig off;
        auto first = library_logger(off);
        auto second = library_logger(enabled_config(temp.file("crateway.log")));
        CHECK_OR_EXIT(first == second, 1);
        // The second client made the sinks, but the logger holds only the null sink.
        CHECK_OR_EXIT(is_regular_file(temp.file("crateway.log")), 2);
        second->critical("lost");
        second->flush();
        CHECK_OR_EXIT(file_size(temp.file("crateway.log")) == 0, 3);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The inner lease ends before the second library_logger call, so getting the same logger there
// shows that the outer lease alone keeps it. The test holds only a weak_ptr, since a shared_ptr of
// its own would keep the logger alive past the last lease. The level then moves from trace (6) to
// critical (1), which shows that nothing of the first settings remains.
TEST(LoggingDeathTest, EndOfTheLastLeaseClosesTheFileAndTheNextLoggerFollowsItsSettings) {
  TempFolder temp;
  EXPECT_EXIT(
      {
        std::weak_ptr<spdlog::logger> first;
        {
          const LoggerLease outer;
          {
            const LoggerLease inner;
            first = library_logger(enabled_config(temp.file("first.log"), 6));
          }
          CHECK_OR_EXIT(library_logger(enabled_config(temp.file("second.log"))) == first.lock(), 1);
        }
        // Nothing else held it: the logger, its file sink and the file's descriptor went.
        CHECK_OR_EXIT(first.expired(), 2);
        const LoggerLease next;
        auto second = library_logger(enabled_config(temp.file("second.log"), 1));
        CHECK_OR_EXIT(second->level() == spdlog::level::critical, 3);
        second->critical("heard {}", 2);
        second->flush();
        CHECK_OR_EXIT(read_bytes(temp.file("second.log")).find("heard 2") != std::string::npos, 4);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// stdout is redirected to a file before the logger is made, so the console output can be read
// back. It needs its own fflush before the read, because stdio may still hold the line.
TEST(LoggingDeathTest, LogFileThatCannotBeOpenedLeavesTheConsole) {
  TempFolder temp;
  EXPECT_EXIT(
      {
        // A regular file where the log's folder should be.
        write_bytes(temp.file("not-a-folder"), "");
        CHECK_OR_EXIT(std::freopen(temp.file("console").c_str(), "w", stdout) != nullptr, 1);
        LogConfig config = enabled_config(temp.file("not-a-folder/crateway.log"));
        config.console_level = 3;
        auto logger = library_logger(config);
        logger->warn("still heard {}", 1);
        logger->flush();
        std::fflush(stdout);
        CHECK_OR_EXIT(read_bytes(temp.file("console")).find("still heard 1") != std::string::npos,
                      2);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// 9 lies above the top of the scale, 6. For the logger that means off, whereas a sink given the
// same number accepts everything.
TEST(LoggingDeathTest, LoggerLevelOutsideTheScaleTurnsTheLoggerOff) {
  TempFolder temp;
  EXPECT_EXIT(
      {
        auto logger = library_logger(enabled_config(temp.file("crateway.log"), 9));
        CHECK_OR_EXIT(logger->level() == spdlog::level::off, 1);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The index into the table is the setting. spdlog counts from trace at 0 up to off at 6, so
// setting n becomes 6 - n: 1 gives 5, critical, and 4 gives 2, info.
TEST(LogLevels, SettingScaleRunsOppositeToTheLoggingLibrary) {
  const spdlog::level::level_enum expected[] = {
      spdlog::level::off,  spdlog::level::critical, spdlog::level::err,  spdlog::level::warn,
      spdlog::level::info, spdlog::level::debug,    spdlog::level::trace};
  // The fallback passed here is off, so a setting from 1 to 6 that was taken for out of range
  // would show up as a mismatch.
  for (int level = 0; level <= 6; ++level) {
    EXPECT_EQ(to_spdlog_level(level, spdlog::level::off), expected[level]) << level;
  }
  // Sink levels outside the scale accept everything.
  EXPECT_EQ(to_spdlog_level(9, spdlog::level::trace), spdlog::level::trace);
}

}  // namespace
}  // namespace crateway::os
