// Date arithmetic for playlist_dates.h: the text's fields become days since 1970 on the
// proleptic Gregorian calendar, fields out of their range carrying over as mktime() lets them
// (month 13 is January of the next year, second 60 the next minute).
#include "catalog/playlist_dates.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace crateway {
namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

int64_t floor_divide(int64_t value, int64_t divisor) {
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// Days from 1970-01-01 to the first day of `month` (1 to 12) of `year`, counted in 400-year
// eras of 146097 days whose years start in March, so that the leap day ends a year.
int64_t days_before_month(int64_t year, int64_t month) {
  const int64_t march_year = month <= 2 ? year - 1 : year;
  const int64_t era = floor_divide(march_year, 400);
  const int64_t year_of_era = march_year - era * 400;
  const int64_t month_from_march = month <= 2 ? month + 9 : month - 3;
  const int64_t day_of_year = (153 * month_from_march + 2) / 5;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  constexpr int64_t kDaysFromEraStartTo1970 = 719468;
  return era * 146097 + day_of_era - kDaysFromEraStartTo1970;
}

}  // namespace

int64_t updated_on_seconds(const char* text) {
  // The zone of a running host does not change; reading it once keeps request threads away
  // from the C library's time-zone state.
  static const int64_t standard_offset = local_standard_offset();
  return updated_on_seconds(text, standard_offset);
}

int64_t updated_on_seconds(const char* text, int64_t standard_offset) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::strlen(text) > 10) {
    if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                    &second) != 6) {
      return -1;
    }
  } else if (std::sscanf(text, "%4d-%2d-%2d", &year, &month, &day) != 3) {
    return -1;
  }
  const int64_t months_from_january = int64_t{month} - 1;
  const int64_t carried_years = floor_divide(months_from_january, 12);
  const int64_t days =
      days_before_month(year + carried_years, months_from_january - carried_years * 12 + 1) +
      (day - 1);
  const int64_t utc_seconds =
      days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return utc_seconds - standard_offset;
}

int64_t local_standard_offset() {
  // Two instants half a year apart: at most one of them falls in daylight saving, wherever
  // the zone puts its summer. localtime_r() sets the zone up once and never re-reads it.
  constexpr std::time_t kHalfYear = 183 * kSecondsPerDay;
  const std::time_t now = std::time(nullptr);
  const std::time_t instants[] = {now + kHalfYear, now};
  std::tm fields{};
  int64_t offset = 0;
  for (const std::time_t instant : instants) {
    if (localtime_r(&instant, &fields) != nullptr) {
      offset = fields.tm_gmtoff;
      if (fields.tm_isdst == 0) {
        break;
      }
    }
  }
  return offset;
}

}  // namespace crateway
