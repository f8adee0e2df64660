// The list of tracks kept for offline use (crateway_get_playlist kind 2): every locker track's
// stored JSON, wrapped as {"track": {...}}, delivered as page 1 of 1.
#ifndef CRATEWAY_LIBRARY_OFFLINE_LIST_H
#define CRATEWAY_LIBRARY_OFFLINE_LIST_H

#include "vocabulary/host_targets.h"

namespace crateway {

class LibraryDatabase;
class TrackDetails;

// Reports the list to target (codes 4 and 5 on failure). Takes the database lock for the
// query and reports after releasing it.
void report_offline_list(LibraryDatabase& database, const TrackDetails& details,
                         const ResultTarget& target);

// The report for a library that is not started: code 1, nothing else.
void report_offline_list_unavailable(const ResultTarget& target);

}  // namespace crateway

#endif  // CRATEWAY_LIBRARY_OFFLINE_LIST_H
