// PositionRing: the client's ring of play positions. Host threads queue a deck's position report
// into it lock-free (crateway_reportPosition, perhaps on an audio thread); the analytics thread
// drains it in index order. Writers take their record from the shared counter; a record is free
// while its position is -1. After an idle spell the analytics thread waits for the next report
// instead of looking at the ring on a timer: it raises reader_idle first, and the first report
// that finds it raised takes it down and wakes the thread, so an idle spell costs a writer one
// wake-up call at most.
#ifndef CRATEWAY_EVENTS_POSITION_RING_H
#define CRATEWAY_EVENTS_POSITION_RING_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "os/clock.h"
#include "vocabulary/host_targets.h"

namespace crateway {

// Room for the reports between two turns of the analytics thread with a wide margin: a deck
// reports a few hundred times a second at most, and the thread drains the ring every 100 ms
// while play goes on (and at once after an idle spell). 4096 records take 64 KiB per client.
inline constexpr size_t kPositionQueueSize = 4096;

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
  // Raised by the analytics thread before it waits for reports_waiting; taken down by the
  // writer that wakes it.
  std::atomic<bool> reader_idle{false};
  os::WakeSignal reports_waiting;

  // Queues (handle, position) unless the position is negative. A record still occupied (the
  // analytics thread has fallen a whole ring behind) is not overwritten: that report is lost.
  // Takes no lock and allocates nothing.
  void queue(ReaderHandle handle, int32_t position);
};

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_POSITION_RING_H
