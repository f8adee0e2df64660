// crateway-devservice: runs the reference service for the demo, the host kit's test, the delayed-
// network benchmark (or any manual session) until SIGINT or SIGTERM. The signals are blocked
// before the service starts its threads, so they all inherit the mask and only the main thread's
// sigwait receives them.
//
//   crateway-devservice --state-dir DIR --port N [--address A] [--quiet]
//
// Listens on 127.0.0.1 unless --address names another address of this machine (the benchmark
// runs it in a network namespace of its own); --port 0 takes a free port from the system, so that
// two demos or test runs never meet on one. Once connections are accepted it writes its base URL
// "https://A:N/v4" into DIR/endpoint.txt (where the demo flavour of the plug-in looks for it) and
// prints "crateway-devservice listening on https://A:N/v4", then one line per answered request on
// standard error unless --quiet.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "dev_service.h"

namespace {

struct Options {
  std::string state_dir;
  std::string address = "127.0.0.1";
  int port = -1;
  bool quiet = false;
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--state-dir" && i + 1 < argc) {
      options.state_dir = argv[++i];
    } else if (argument == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        return false;
      }
      options.port = static_cast<int>(port);
    } else if (argument == "--address" && i + 1 < argc) {
      options.address = argv[++i];
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else {
      return false;
    }
  }
  return !options.state_dir.empty() && options.port >= 0;
}

// Replaces DIR/endpoint.txt whole, so that a plug-in starting meanwhile reads the old endpoint
// or the new one, never a part.
bool write_endpoint(const std::string& state_dir, const std::string& base_url) {
  const std::string path = state_dir + "/endpoint.txt";
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << base_url << '\n';
    if (!file.flush()) {
      return false;
    }
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::cerr << "usage: crateway-devservice --state-dir DIR --port N [--address A] [--quiet]\n";
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  crateway::devservice::DevService service(options.state_dir);
  if (!options.quiet) {
    // The service calls this one answer at a time.
    service.set_access_log([](const std::string& line) { std::cerr << line << '\n'; });
  }
  if (!service.start(options.port, options.address)) {
    std::cerr << "crateway-devservice: cannot serve on " << options.address << ":" << options.port
              << " with state in " << options.state_dir << "\n";
    return 1;
  }
  if (!write_endpoint(options.state_dir, service.base_url())) {
    std::cerr << "crateway-devservice: cannot write " << options.state_dir << "/endpoint.txt\n";
    service.stop();
    return 1;
  }
  std::cout << "crateway-devservice listening on " << service.base_url() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  service.stop();
  return 0;
}
