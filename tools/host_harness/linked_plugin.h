// The entry-point table filled with the functions of the library linked into this process, for
// the tests and benchmarks that drive the core in-process. Part of the in-process harness
// (crateway_host_harness_in_process), which links the core; the demo host never includes it.
#ifndef CRATEWAY_TOOLS_HOST_HARNESS_LINKED_PLUGIN_H
#define CRATEWAY_TOOLS_HOST_HARNESS_LINKED_PLUGIN_H

#include "host_harness/entry_points.h"

namespace crateway::harness {

// One table for the whole process; callable from any thread.
const EntryPoints& linked_plugin();

}  // namespace crateway::harness

#endif  // CRATEWAY_TOOLS_HOST_HARNESS_LINKED_PLUGIN_H
