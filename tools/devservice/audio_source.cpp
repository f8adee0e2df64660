// AudioSource: see audio_source.h.
#include "audio_source.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "catalogue.h"
#include "dev_service.h"

namespace crateway::devservice {
namespace {

uint64_t splitmix64(uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Version 0 keeps the key of the first audio, so that its bytes never change.
uint64_t track_key(int64_t track_id, int version) {
  const uint64_t key = splitmix64(static_cast<uint64_t>(track_id));
  return version == 0 ? key : splitmix64(key + static_cast<uint64_t>(version));
}

// Word i of a track covers the bytes 8i..8i+7, least significant byte first.
uint64_t audio_word(uint64_t track_key, uint64_t index) {
  return splitmix64(track_key + index);
}

}  // namespace

int64_t AudioSource::length(int64_t track_id) {
  if (track_id == kBenchTrack5MB) {
    return kBenchTrack5MBLength;
  }
  if (track_id == kBenchTrack10MB) {
    return kBenchTrack10MBLength;
  }
  if (track_id == kBenchTrack50MB) {
    return kBenchTrack50MBLength;
  }
  if ((track_id >= kFirstBenchDeckTrack &&
       track_id < kFirstBenchDeckTrack + kBenchDeckTrackCount) ||
      track_id == kBenchWavTrack) {
    return kBenchDeckTrackLength;
  }
  if (!Catalogue::contains(track_id)) {
    return 0;
  }
  constexpr uint64_t kShortest = 200'000;
  constexpr uint64_t kLongest = 3'000'000;
  const uint64_t spread =
      splitmix64(static_cast<uint64_t>(track_id) * 7919) % (kLongest - kShortest + 1);
  return static_cast<int64_t>(kShortest + spread);
}

void AudioSource::fill(int64_t track_id, int version, int64_t offset, char* out, size_t size) {
  const uint64_t key = track_key(track_id, version);
  uint64_t position = static_cast<uint64_t>(offset);
  char* const end = out + size;
  // Bytes one at a time up to a word boundary and after the last whole word.
  const auto put_bytes_until = [&](char* stop) {
    while (out < stop) {
      const uint64_t word = audio_word(key, position / 8);
      *out++ = static_cast<char>(static_cast<unsigned char>(word >> (8 * (position % 8))));
      ++position;
    }
  };
  put_bytes_until(std::min(end, out + (8 - position % 8) % 8));
  // Whole words: this loop is what the audio endpoint's throughput rests on.
  for (; end - out >= 8; out += 8, position += 8) {
    uint64_t word = audio_word(key, position / 8);
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
      word = __builtin_bswap64(word);
    }
    std::memcpy(out, &word, sizeof word);
  }
  put_bytes_until(end);
}

std::string AudioSource::etag(int64_t track_id, int version) {
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"",
                static_cast<unsigned long long>(splitmix64(track_key(track_id, version))));
  return text;
}

std::string AudioSource::last_modified(int version) {
  // 2024-01-01 00:00:00 UTC. The names are spelled here: strftime would follow the locale.
  constexpr time_t kFirstVersion = 1'704'067'200;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t made = kFirstVersion + static_cast<time_t>(version) * 86'400;
  tm date{};
  gmtime_r(&made, &date);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[date.tm_wday],
                date.tm_mday, kMonths[date.tm_mon], date.tm_year + 1900, date.tm_hour, date.tm_min,
                date.tm_sec);
  return text;
}

}  // namespace crateway::devservice
