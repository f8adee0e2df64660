// PositionRing: the client's ring of play positions. Host threads queue a deck's position report
// into it lock-free (crateway_reportPosition); the analytics thread drains it in index order.
// Writers take their record from the shared counter; a record is free while its position is -1.
#ifndef CRATEWAY_EVENTS_POSITION_RING_H
#define CRATEWAY_EVENTS_POSITION_RING_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "api/vocabulary/host_targets.h"

namespace crateway {

inline constexpr size_t kPositionQueueSize = 32768;

// One queued play position. Free while position is -1; a writer stores the handle, then (with
// the fence of the sequentially consistent store) the position.
struct PositionRecord {
  std::atomic<ReaderHandle> handle{ReaderHandle::none};
  std::atomic<int32_t> position{-1};
};

struct PositionRing {
  std::array<PositionRecord, kPositionQueueSize> records;
  // Counts the positions queued; the analytics thread sets it to 0 when it starts reading.
  std::atomic<uint32_t> counter{0};

  // Queues (handle, position) unless the position is negative. A record still occupied (the
  // analytics thread has fallen a whole ring behind) is not overwritten: that report is lost.
  void queue(ReaderHandle handle, int32_t position);
};

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_POSITION_RING_H
