// crateway-demo-host: a small DJ host that loads the plug-in with dlopen and tours it against
// the local reference service, or with --interactive gives a DJ a command prompt instead.
//   crateway-demo-host --plugin PATH --data DIR --ca FILE --service URL --key-block FILE
//                      [--service-stopped | --interactive]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_harness/entry_points.h"
#include "interactive_session.h"
#include "tour.h"

namespace {

std::vector<uint8_t> read_key_block(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin;
  std::string key_block_file;
  demo::TourOptions options;
  bool interactive = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (argument == "--plugin") {
      plugin = value, ++i;
    } else if (argument == "--data") {
      options.data_folder = value, ++i;
    } else if (argument == "--ca") {
      options.ca_file = value, ++i;
    } else if (argument == "--service") {
      options.service_url = value, ++i;
    } else if (argument == "--key-block") {
      key_block_file = value, ++i;
    } else if (argument == "--service-stopped") {
      options.service_running = false;
    } else if (argument == "--interactive") {
      interactive = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argument.c_str());
      return 2;
    }
  }
  options.key_block = read_key_block(key_block_file);
  try {
    const crateway::harness::EntryPoints api = crateway::harness::load_plugin(plugin);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return interactive ? demo::run_interactive(api, options) : demo::run_tour(api, options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "demo host: %s\n", failure.what());
    return 1;
  }
}
