// Spawning curl for the benchmarks (see curl_command.h): posix_spawnp with its standard output on
// a pipe, its standard error discarded.
#include "curl_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

// Runs curl through Child, which owns the process and the read end of its output pipe. run_curl
// reads until the output ends and then collects the exit status; run_curl_until stops reading once
// enough bytes have come and terminates curl. On both paths Child's destructor closes the pipe and
// reaps the process.
extern char** environ;

namespace crateway::bench {
namespace {

class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("curl"));
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "curl", &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go: while it is open, read() would never report
    // the end of the output.
    close(pipe_ends[1]);
    output_ = pipe_ends[0];
  }
  ~Child() {
    // Closed before waiting, so that a curl still blocked on a full pipe gets a write error and
    // exits instead of holding up wait().
    if (output_ >= 0) {
      close(output_);
    }
    wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The next piece of output, empty at its end.
  ssize_t read(char* buffer, size_t size) { return ::read(output_, buffer, size); }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
    }
  }
  bool wait() {
    if (pid_ <= 0) {
      return false;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Forgetting the pid makes a second wait(), such as the destructor's, return false at once,
    // and keeps stop() from signalling a reaped process.
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

}  // namespace

CurlRun run_curl(const std::vector<std::string>& arguments) {
  CurlRun run;
  Child child(arguments);
  if (!child.started()) {
    return run;
  }
  std::array<char, 65536> buffer{};
  for (ssize_t got; (got = child.read(buffer.data(), buffer.size())) > 0;) {
    run.output.append(buffer.data(), static_cast<size_t>(got));
  }
  // Waiting comes after the pipe is drained; the other way round, a large output would fill the
  // pipe and neither process would move.
  run.ok = child.wait();
  return run;
}

bool run_curl_until(const std::vector<std::string>& arguments, size_t bytes) {
  Child child(arguments);
  if (!child.started()) {
    return false;
  }
  std::array<char, 65536> buffer{};
  size_t arrived = 0;
  for (ssize_t got; arrived < bytes && (got = child.read(buffer.data(), buffer.size())) > 0;) {
    arrived += static_cast<size_t>(got);
  }
  child.stop();
  return arrived >= bytes;
}

}  // namespace crateway::bench
