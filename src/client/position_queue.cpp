#include "client/position_queue.h"

#include "client/client.h"

namespace crateway {

void queue_position(ClientState& state, ReaderHandle handle, int32_t position) {
  if (position < 0 || state.lock.shutting_down.load()) {
    return;
  }
  const uint32_t index = state.position_counter.fetch_add(1) % kPositionQueueSize;
  PositionRecord& record = state.positions[index];
  if (record.position.load() != -1) {
    return;
  }
  // The handle is written first; the sequentially consistent store of the position publishes
  // it, and the reader only looks at the handle after it saw the position.
  record.handle.store(handle);
  record.position.store(position);
}

}  // namespace crateway
