// Playlist "updated_on" dates: the arithmetic conversion gives what the C library's mktime()
// gives for the same fields taken as standard time (tm_isdst 0), in zones east and west of
// UTC, with daylight saving in either half of the year or none, across leap days, carried-over
// fields and the local times that a change of clocks skips or repeats. Zones are POSIX TZ
// rules, so no time-zone database is needed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "catalog/playlist_dates.h"

namespace crateway::testing {
namespace {

// The conversion as mktime() does it: the reference the arithmetic must match.
int64_t mktime_seconds(const char* text) {
  std::tm fields{};
  int fields_read;
  if (std::strlen(text) > 10) {
    fields_read = std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d", &fields.tm_year, &fields.tm_mon,
                              &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec);
    if (fields_read != 6) {
      return -1;
    }
  } else {
    fields_read =
        std::sscanf(text, "%4d-%2d-%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday);
    if (fields_read != 3) {
      return -1;
    }
  }
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  fields.tm_isdst = 0;
  return std::mktime(&fields);
}

// Sets TZ for the life of the object and gives the process's zone back afterwards.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    if (const char* current = std::getenv("TZ")) {
      saved_ = current;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneForTest() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneForTest(const ZoneForTest&) = delete;
  ZoneForTest& operator=(const ZoneForTest&) = delete;

 private:
  std::optional<std::string> saved_;
};

const char* const kZones[] = {
    "UTC0",
    "CET-1CEST,M3.5.0,M10.5.0/3",    // central Europe
    "EST5EDT,M3.2.0,M11.1.0",        // eastern North America
    "AEST-10AEDT,M10.1.0,M4.1.0/3",  // eastern Australia: summer time in January
    "NST3:30NDT,M3.2.0,M11.1.0",     // Newfoundland: half hours
    "IST-1GMT0,M10.5.0,M3.5.0/1",    // Ireland: standard time in summer, winter time saved
    "<+0545>-5:45",                  // Nepal: no daylight saving
};

// From 1970 on: for earlier years glibc computes the changes of clocks of a POSIX TZ rule as if
// in 1970, so mktime() there is no reference.
struct DateCase {
  const char* text;
  const char* what;
};

const DateCase kDates[] = {
    {"2026-01-15", "winter"},
    {"2026-07-15T12:30:00", "summer"},
    {"2026-11-01", "a date alone, midnight"},
    {"2026-11-01T00:00:00", "midnight written out"},
    {"1970-01-01", "the epoch"},
    {"1970-01-02T03:04:05", "the day after"},
    {"1975-06-30", "a summer of the 1970s"},
    {"2000-02-29T23:59:59", "the leap day of a 400th year"},
    {"2000-03-01", "the day after it"},
    {"2100-02-28T12:00:00", "a century year without leap day"},
    {"2100-03-01", "the day after its February"},
    {"2026-03-29T02:30:00", "skipped in central Europe"},
    {"2026-10-25T02:30:00", "repeated in central Europe"},
    {"2026-03-08T02:30:00", "skipped in North America"},
    {"2026-11-01T01:30:00", "repeated in North America"},
    {"2026-13-01", "month 13"},
    {"2026-00-10", "month 0"},
    {"2026-02-30", "February 30"},
    {"2026-01-01T24:00:00", "hour 24"},
    {"1999-12-31T23:59:60", "second 60"},
    {"2026-1-5", "one-digit fields"},
    {"2026-07-15T12:30:00Z", "text after the seconds"},
    {"9999-12-31T23:59:59", "the last four-digit year"},
};

TEST(PlaylistDates, ArithmeticMatchesMktimeWithoutDaylightSaving) {
  for (const char* zone : kZones) {
    const ZoneForTest in_zone(zone);
    const int64_t offset = local_standard_offset();
    for (const DateCase& date : kDates) {
      EXPECT_EQ(updated_on_seconds(date.text, offset), mktime_seconds(date.text))
          << zone << ": " << date.text << " (" << date.what << ")";
    }
  }
}

TEST(PlaylistDates, StandardOffsetOfEachZone) {
  const struct {
    const char* zone;
    int64_t offset;
  } cases[] = {
      {"UTC0", 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 3600},
      {"EST5EDT,M3.2.0,M11.1.0", -5 * 3600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 10 * 3600},
      {"NST3:30NDT,M3.2.0,M11.1.0", -(3 * 3600 + 30 * 60)},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", 3600},
      {"<+0545>-5:45", 5 * 3600 + 45 * 60},
  };
  for (const auto& entry : cases) {
    const ZoneForTest in_zone(entry.zone);
    EXPECT_EQ(local_standard_offset(), entry.offset) << entry.zone;
  }
}

TEST(PlaylistDates, UtcSecondsOfKnownDates) {
  const struct {
    const char* date;
    int64_t seconds;
  } cases[] = {
      {"1970-01-01", 0},
      {"1970-01-02T00:00:01", 86401},
      {"1969-12-31", -86400},
      {"2000-03-01", 951868800},
      {"2026-11-01T00:01:00", 1793491260},
      {"2038-01-19T03:14:08", 2147483648},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(updated_on_seconds(entry.date, 0), entry.seconds) << entry.date;
    EXPECT_EQ(updated_on_seconds(entry.date, 3600), entry.seconds - 3600) << entry.date;
  }
}

TEST(PlaylistDates, TextsThatAreNoDateGiveMinusOne) {
  const char* const cases[] = {
      "",
      "yesterday",
      "2026-11-01Tnoon",
      "2026-11-01 12:00:00",
      "2026/11/01",
      "2026-11",
      "T12:00:00",
      "2026-11-01T12:00",
      "20261101",
      "2026-11-01T12-00-00",
  };
  for (const char* text : cases) {
    EXPECT_EQ(updated_on_seconds(text, 3600), -1) << '"' << text << '"';
    EXPECT_EQ(mktime_seconds(text), -1) << '"' << text << '"';
  }
}

TEST(PlaylistDates, OneArgumentFormUsesTheProcessZone) {
  // Recent dates only: a zone of the time-zone database may have had another standard offset
  // in the past, which mktime() knows and a single offset cannot.
  const char* const recent_dates[] = {"2026-01-15", "2026-07-15T12:30:00", "2026-11-01"};
  for (const char* date : recent_dates) {
    EXPECT_EQ(updated_on_seconds(date), mktime_seconds(date)) << date;
  }
}

}  // namespace
}  // namespace crateway::testing
