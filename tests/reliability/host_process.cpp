/*
 * Runs a program with its standard input and output on pipes and collects what it prints. Output
 * is read only during wait_line and finish, both through read_more, which gathers bytes in buffer_
 * and moves whole lines to lines_. A positive pid_ means a child not yet reaped; kill_now and
 * finish reset it to -1.
 */
#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace crateway::testing {

HostProcess::HostProcess(const std::string& executable, const std::vector<std::string>& arguments) {
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    return;
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  // Built before the fork, because allocating memory in the child is not async-signal-safe.
  std::vector<std::string> texts = arguments;
  texts.insert(texts.begin(), executable);
  std::vector<char*> argv;
  for (std::string& text : texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec: the parent has many threads.
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    execv(executable.c_str(), argv.data());
    // A failed exec still leaves started() true; it shows up as exit code 127 from finish.
    _exit(127);
  }
  close(input[0]);
  // While the parent held this write end, reading would never reach end of file after the child
  // exits.
  close(output[1]);
  to_child_ = input[1];
  from_child_ = output[0];
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    kill_now();
  }
  if (to_child_ >= 0) {
    close(to_child_);
  }
  if (from_child_ >= 0) {
    close(from_child_);
  }
}

bool HostProcess::read_more(std::chrono::milliseconds limit) {
  pollfd waiting{from_child_, POLLIN, 0};
  if (poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) {
    return false;
  }
  char chunk[4096];
  const ssize_t got = read(from_child_, chunk, sizeof chunk);
  if (got <= 0) {
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(got));
  // With "ab\ncd" buffered, "ab" becomes a line and "cd" stays until its newline arrives.
  for (size_t end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
    lines_.push_back(buffer_.substr(0, end));
    buffer_.erase(0, end + 1);
  }
  return true;
}

std::optional<std::string> HostProcess::wait_line(const std::string& prefix,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Lines passed over here are consumed too, so a later call cannot match them.
    for (; next_line_ < lines_.size(); ++next_line_) {
      if (lines_[next_line_].rfind(prefix, 0) == 0) {
        return lines_[next_line_++];
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_more(left)) {
      return std::nullopt;
    }
  }
}

void HostProcess::kill_now() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int HostProcess::finish(std::chrono::milliseconds limit) {
  if (to_child_ >= 0) {
    close(to_child_);
    to_child_ = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Collects what the child left in the pipe before it ended.
      while (read_more(std::chrono::milliseconds(0))) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill_now();
      return -1;
    }
    // Reading while waiting keeps the child from blocking on a full pipe.
    read_more(std::chrono::milliseconds(10));
  }
  return -1;
}

std::string HostProcess::output() const {
  std::string all;
  for (const std::string& line : lines_) {
    all += line + "\n";
  }
  // Adds the last line even if it has no newline yet.
  return all + buffer_;
}

}  // namespace crateway::testing
