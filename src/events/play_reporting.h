// PlayReporting: what a client shares with its play reporting. The library keeps a play record
// for every reader it opens for the host, the analytics thread fills the records from the ring
// of position reports and tells the client's worker through heartbeat_active whether play went
// on in the last two seconds, and the library's close hands a record on to the event files.
//
// Locks: the records are touched only with the client lock held (the os::RunningLock the
// client hands over beside this part); the ring, the flag and the worker's wake are shared
// lock-free.
#ifndef CRATEWAY_EVENTS_PLAY_REPORTING_H
#define CRATEWAY_EVENTS_PLAY_REPORTING_H

#include <atomic>
#include <list>
#include <memory>

#include "events/position_ring.h"
#include "events/track_play_event.h"
#include "os/clock.h"

namespace crateway {

struct PlayReporting {
  std::list<std::unique_ptr<TrackPlayEvent>> records;  // guarded by the client lock, by opening
  PositionRing positions;                              // lock-free
  std::atomic<bool> heartbeat_active{false};           // lock-free: analytics writes, worker reads
  // The client's worker waits on it until its next deadline: raised when heartbeat_active
  // turns on, and by whoever else hands the worker work that cannot wait for that deadline (a
  // reader released, a new playlist list stored, the shutdown).
  os::WakeSignal worker_wake;
};

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_PLAY_REPORTING_H
