// What a part of the events thread (the play analytics, the upload of event files) answers after
// each turn: the monotonic millisecond at which its next turn is due. The events thread sleeps
// until the earliest of them or until its wake-up signal is raised.
#ifndef CRATEWAY_EVENTS_TURN_DUE_H
#define CRATEWAY_EVENTS_TURN_DUE_H

#include <cstdint>

namespace crateway {

// No turn is due: only a wake-up can bring the part work.
inline constexpr uint64_t kNoTurnDue = UINT64_MAX;

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_TURN_DUE_H
