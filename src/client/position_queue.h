// The client's queue of play positions: host threads write it lock-free when a deck reports
// its position, the play-event analytics thread drains it in index order.
#ifndef CRATEWAY_CLIENT_POSITION_QUEUE_H
#define CRATEWAY_CLIENT_POSITION_QUEUE_H

#include <cstdint>

#include "api/vocabulary/host_targets.h"

namespace crateway {

struct ClientState;

// Queues (handle, position) unless the client is shutting down or the position is negative. A
// record still occupied (the analytics thread has fallen a whole ring behind) is not
// overwritten: that report is lost.
void queue_position(ClientState& state, ReaderHandle handle, int32_t position);

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_POSITION_QUEUE_H
