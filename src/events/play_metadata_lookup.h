// The one database read of the play events: a track's length and stream quality, which a play
// record needs before its heatmap can be allocated. The analytics thread calls it with the
// client lock held; the database lock is taken here, inside it.
#ifndef CRATEWAY_EVENTS_PLAY_METADATA_LOOKUP_H
#define CRATEWAY_EVENTS_PLAY_METADATA_LOOKUP_H

#include <spdlog/logger.h>

#include "events/track_play_event.h"
#include "library/asset_details.h"
#include "library/library_database.h"

namespace crateway {

// Sets the record's length and stream quality from the track's row. False when the track has
// no row (nothing logged) or the database fails or holds a length that is no 32-bit count of
// milliseconds (logged as an error).
bool look_up_play_metadata(LibraryDatabase& database, const IAssetDetails& details,
                           spdlog::logger& logger, TrackPlayEvent& record);

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_PLAY_METADATA_LOOKUP_H
