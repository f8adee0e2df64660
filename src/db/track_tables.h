// The names of the three track tables and of the track files' extension. TrackDetails hands
// them to the track store; the schema steps and the orphan clean-up, which run before any
// accessor exists, use them directly. No other table names appear in the library's statements.
#ifndef CRATEWAY_DB_TRACK_TABLES_H
#define CRATEWAY_DB_TRACK_TABLES_H

namespace crateway {

inline constexpr const char* kTracksTable = "tracks";
inline constexpr const char* kTrackCacheTable = "track_cache";
inline constexpr const char* kTrackLockerTable = "track_locker";
inline constexpr const char* kTrackFileExtension = "trk";

}  // namespace crateway

#endif  // CRATEWAY_DB_TRACK_TABLES_H
