// The "updated_on" dates of playlist answers as seconds since 1970: "YYYY-MM-DD" (midnight) or
// "YYYY-MM-DDTHH:MM:SS", read as a local calendar time without daylight saving, so the zone's
// standard offset applies all year.
//
// The conversion is plain arithmetic and touches no C library time-zone state: mktime() would
// re-read the zone under a lock of the C library's own on every call, and the playlist answers
// of several slots convert their dates on request threads at once.
#ifndef CRATEWAY_CATALOG_PLAYLIST_DATES_H
#define CRATEWAY_CATALOG_PLAYLIST_DATES_H

#include <cstdint>

namespace crateway {

// "updated_on" in the process's time zone, whose standard offset is read at the first call, or
// -1 when the text is not such a date.
int64_t updated_on_seconds(const char* text);

// "updated_on" in a zone standard_offset seconds east of UTC, or -1 when the text is not a date.
int64_t updated_on_seconds(const char* text, int64_t standard_offset);

// The offset east of UTC, in seconds, of the process's time zone outside daylight saving, as
// localtime_r() sees the zone now. A zone that keeps daylight saving all year gives its offset.
int64_t local_standard_offset();

}  // namespace crateway

#endif  // CRATEWAY_CATALOG_PLAYLIST_DATES_H
