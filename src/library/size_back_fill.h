// The stored sizes of tracks downloaded before the tracks table had a size column. The library
// runs it once, right after its database was migrated to version 2, on the thread that starts
// it and before the track store exists, so no lock is taken.
#ifndef CRATEWAY_LIBRARY_SIZE_BACK_FILL_H
#define CRATEWAY_LIBRARY_SIZE_BACK_FILL_H

#include <SQLiteCpp/Database.h>

#include "library/track_details.h"

namespace crateway {

// Writes each track file's size into its row; files whose name spells no id are deleted.
// Failures are logged per file and the walk goes on.
void back_fill_sizes(const TrackDetails& details, SQLite::Database& connection);

}  // namespace crateway

#endif  // CRATEWAY_LIBRARY_SIZE_BACK_FILL_H
