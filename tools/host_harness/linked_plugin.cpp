// The linked library's entry points: see linked_plugin.h.
#include "host_harness/linked_plugin.h"

namespace crateway::harness {
namespace {

EntryPoints linked_entry_points() {
  EntryPoints plugin;
#define CRATEWAY_HARNESS_LINK(name) plugin.name = &crateway_##name;
  CRATEWAY_HARNESS_FOR_EACH_ENTRY_POINT(CRATEWAY_HARNESS_LINK)
#undef CRATEWAY_HARNESS_LINK
  return plugin;
}

}  // namespace

const EntryPoints& linked_plugin() {
  static const EntryPoints plugin = linked_entry_points();
  return plugin;
}

}  // namespace crateway::harness
