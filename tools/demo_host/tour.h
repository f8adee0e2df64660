// The scripted tour of the demo host: what a DJ application does with the plug-in, step by
// step, printing what it sends and what comes back.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_TOUR_H
#define CRATEWAY_TOOLS_DEMO_HOST_TOUR_H

#include <cstdint>
#include <string>
#include <vector>

#include "host_harness/entry_points.h"
#include "host_harness/host_login.h"

namespace demo {

struct TourOptions {
  std::string data_folder;
  std::string ca_file;      // the reference service's CA, for the browser stand-in
  std::string service_url;  // the reference service's base URL, for its test pages
  std::vector<uint8_t> key_block;
  bool service_running = true;
};

// The demo host's start of a slot: its registration with the reference service and its key
// block, the same for the tour and the prompt so that a login stored by one resumes in the other.
crateway::harness::SlotStart demo_slot_start(int32_t slot, const TourOptions& options);

// Runs the tour on slot 0; returns the process exit code.
int run_tour(const crateway::harness::EntryPoints& api, const TourOptions& options);

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_TOUR_H
