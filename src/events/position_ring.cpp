// PositionRing::queue (see position_ring.h), on host threads, lock-free.
#include "events/position_ring.h"

namespace crateway {

void PositionRing::queue(ReaderHandle handle, int32_t position) {
  if (position < 0) {
    return;
  }
  PositionRecord& record = records[counter.fetch_add(1) % kPositionQueueSize];
  if (record.position.load() != -1) {
    return;
  }
  // The handle is written first; the sequentially consistent store of the position publishes
  // it, and the reader only looks at the handle after it saw the position.
  record.handle.store(handle);
  record.position.store(position);
  // Sequentially consistent like the reader's raise of the flag and its look at the record:
  // either this writer sees the flag, or the reader sees this position before it waits.
  if (reader_idle.load() && reader_idle.exchange(false)) {
    reports_waiting.raise();
  }
}

}  // namespace crateway
