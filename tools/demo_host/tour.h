// The scripted tour of the demo host: what a DJ application does with the plug-in, step by
// step, printing what it sends and what comes back.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_TOUR_H
#define CRATEWAY_TOOLS_DEMO_HOST_TOUR_H

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_api.h"

namespace demo {

struct TourOptions {
  std::string data_folder;
  std::string ca_file;      // the reference service's CA, for the browser stand-in
  std::string service_url;  // the reference service's base URL, for its test pages
  std::vector<uint8_t> key_block;
  bool service_running = true;
};

// Runs the tour on slot 0; returns the process exit code.
int run_tour(const PluginApi& api, const TourOptions& options);

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_TOUR_H
