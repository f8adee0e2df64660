// Faults of the reference service written in one line, for tests that make it misbehave.
#ifndef CRATEWAY_TESTS_SUPPORT_SERVICE_FAULTS_H
#define CRATEWAY_TESTS_SUPPORT_SERVICE_FAULTS_H

#include <cstdint>

#include "devservice/dev_service.h"

namespace crateway::testing {

// Answers `status` (0: unchanged), cut after `close_after` body bytes, after `delay_ms`, for
// the next `remaining` requests (-1: always).
devservice::Fault make_fault(int status, int64_t close_after = -1, int delay_ms = 0,
                             int remaining = -1);

// The answer's body leaves one byte every `interval_ms`, for the next `remaining` requests.
devservice::Fault make_drip_fault(int interval_ms, int remaining = -1);

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_SERVICE_FAULTS_H
