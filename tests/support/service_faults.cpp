// One-line faults: see service_faults.h.
#include "support/service_faults.h"

namespace crateway::testing {

// All four fields are written, defaulted arguments included; the drip interval keeps Fault's own
// default.
devservice::Fault make_fault(int status, int64_t close_after, int delay_ms, int remaining) {
  devservice::Fault fault;
  fault.status = status;
  fault.close_after = close_after;
  fault.delay_ms = delay_ms;
  fault.remaining = remaining;
  return fault;
}

// Status, cut and delay keep Fault's defaults, so only the pace is set here.
devservice::Fault make_drip_fault(int interval_ms, int remaining) {
  devservice::Fault fault;
  fault.drip_interval_ms = interval_ms;
  fault.remaining = remaining;
  return fault;
}

}  // namespace crateway::testing
