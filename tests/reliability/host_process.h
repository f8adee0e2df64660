// HostProcess: a reliability_host started as a child process by a crash-restart test, with a
// pipe to its standard input and one from its standard output. The test thread that made it
// is the only one that uses it; the destructor kills a child that is still running.
#ifndef CRATEWAY_TESTS_RELIABILITY_HOST_PROCESS_H
#define CRATEWAY_TESTS_RELIABILITY_HOST_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace crateway::testing {

class HostProcess {
 public:
  // Starts executable with arguments; false from started() when it could not be.
  HostProcess(const std::string& executable, const std::vector<std::string>& arguments);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits (real time, bounded) for a line of output that starts with prefix and returns it;
  // nothing when the child ended or the time ran out first.
  std::optional<std::string> wait_line(const std::string& prefix,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30));

  // SIGKILL, as when the host application is killed; reaps the child.
  void kill_now();

  // Closes the child's standard input, which lets it shut down cleanly, and waits (bounded)
  // for it to end. Returns its exit code, or -1 when it was killed or did not end in time.
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Every line the child printed so far, for failure messages.
  std::string output() const;

 private:
  bool read_more(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  size_t next_line_ = 0;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_RELIABILITY_HOST_PROCESS_H
