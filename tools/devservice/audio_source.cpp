// AudioSource: see audio_source.h.
#include "audio_source.h"

#include <algorithm>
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

// Word i of a track covers the bytes 8i..8i+7, least significant byte first.
uint64_t audio_word(uint64_t track_key, uint64_t index) {
  return splitmix64(track_key + index);
}

}  // namespace

int64_t AudioSource::length(int64_t track_id) {
  if (track_id == kBenchTrack5MB) {
    return kBenchTrack5MBLength;
  }
  if (track_id == kBenchTrack50MB) {
    return kBenchTrack50MBLength;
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

void AudioSource::fill(int64_t track_id, int64_t offset, char* out, size_t size) {
  const uint64_t track_key = splitmix64(static_cast<uint64_t>(track_id));
  uint64_t position = static_cast<uint64_t>(offset);
  char* const end = out + size;
  // Bytes one at a time up to a word boundary and after the last whole word.
  const auto put_bytes_until = [&](char* stop) {
    while (out < stop) {
      const uint64_t word = audio_word(track_key, position / 8);
      *out++ = static_cast<char>(static_cast<unsigned char>(word >> (8 * (position % 8))));
      ++position;
    }
  };
  put_bytes_until(std::min(end, out + (8 - position % 8) % 8));
  // Whole words: this loop is what the audio endpoint's throughput rests on.
  for (; end - out >= 8; out += 8, position += 8) {
    uint64_t word = audio_word(track_key, position / 8);
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
      word = __builtin_bswap64(word);
    }
    std::memcpy(out, &word, sizeof word);
  }
  put_bytes_until(end);
}

}  // namespace crateway::devservice
