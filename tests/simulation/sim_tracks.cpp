// SimTracks (see sim_tracks.h).
#include "sim_tracks.h"

#include <string>

namespace crateway::testing::simulation {
namespace {

// Makes up the audio of every track without storing it: a byte is computed from track, version and
// offset by a mixing function, here the steps of splitmix64, so any range can be produced or
// checked again at any time. What is kept is each track's list of versions, oldest first, with the
// last one current; change() appends and nothing is removed. The judging methods compare given
// data with all versions in that list. Lengths are drawn from the random stream shared with the
// caller, so each draw shifts what follows in a run.
uint64_t mix(uint64_t value) {
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

int32_t random_length(std::mt19937_64& random) {
  return std::uniform_int_distribution<int32_t>(60000, 320000)(random);
}

}  // namespace

SimTracks::SimTracks(std::mt19937_64& random) : random_(random) {
  for (int64_t track = kFirstTrack; track < kFirstTrack + kTrackCount; ++track) {
    versions_[track].push_back(TrackVersion{1, random_length(random_),
                                            "\"t" + std::to_string(track) + "v1\"",
                                            "Mon, 01 Jun 2026 10:00:01 GMT"});
  }
}

std::string SimTracks::audio_url(int64_t track) {
  return "https://cdn.sim.test/audio/" + std::to_string(track) + ".mp3";
}

// Parsing stops at ".mp3". A URL with another prefix or without a number gives 0; the number is
// not checked against the catalogue, which is what known() is for.
int64_t SimTracks::track_of_url(const std::string& url) {
  const std::string prefix = "https://cdn.sim.test/audio/";
  if (url.rfind(prefix, 0) != 0) {
    return 0;
  }
  return std::strtoll(url.c_str() + prefix.size(), nullptr, 10);
}

// The track must be known, as at() throws otherwise. The returned reference holds only until the
// track's next change, since the list may move when it grows.
const TrackVersion& SimTracks::change(int64_t track, bool weak_etag) {
  std::vector<TrackVersion>& list = versions_.at(track);
  const int number = list.back().number + 1;
  const std::string tag = "\"t" + std::to_string(track) + "v" + std::to_string(number) + "\"";
  list.push_back(TrackVersion{number, random_length(random_), weak_etag ? "W/" + tag : tag,
                              "Mon, 01 Jun 2026 10:00:" + std::string(number < 10 ? "0" : "") +
                                  std::to_string(number % 60) + " GMT"});
  return list.back();
}

uint8_t SimTracks::byte(int64_t track, int version, int64_t offset) {
  // Eight neighbouring offsets share one mixed word and each takes its own byte of it: offset 13
  // uses word 1, shifted right by 40 bits.
  const uint64_t word = mix(static_cast<uint64_t>(track) * 1000003ULL +
                            static_cast<uint64_t>(version) * 0x100000001b3ULL +
                            (static_cast<uint64_t>(offset) >> 3) * 0x5851f42d4c957f2dULL);
  return static_cast<uint8_t>(word >> (8 * (offset & 7)));
}

std::string SimTracks::foreign_bytes(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    // Track and version -1 are never in the catalogue, so these bytes come from a sequence of
    // their own.
    bytes[i] = static_cast<char>(byte(-1, -1, static_cast<int64_t>(i)));
  }
  return bytes;
}

std::string SimTracks::bytes(int64_t track, const TrackVersion& version, int64_t from,
                             int64_t to) const {
  std::string out;
  out.reserve(static_cast<size_t>(to - from));
  for (int64_t at = from; at < to; ++at) {
    out.push_back(static_cast<char>(byte(track, version.number, at)));
  }
  return out;
}

int SimTracks::matching_version(int64_t track, int64_t position, const uint8_t* data,
                                int32_t length) const {
  // Versions are tried from the oldest, so data that fits several gives the lowest number. Data
  // running past a version's end cannot belong to it and is passed over.
  for (const TrackVersion& version : versions_.at(track)) {
    if (position + length > version.length) {
      continue;
    }
    bool same = true;
    for (int32_t i = 0; i < length && same; ++i) {
      same = data[i] == byte(track, version.number, position + i);
    }
    if (same) {
      return version.number;
    }
  }
  return -1;
}

std::string SimTracks::describe_bytes(int64_t track, int64_t position, const uint8_t* data,
                                      int32_t length) const {
  std::string text;
  int32_t at = 0;
  while (at < length) {
    int best = -1;
    int32_t run = 0;
    for (const TrackVersion& version : versions_.at(track)) {
      int32_t same = 0;
      while (at + same < length && position + at + same < version.length &&
             data[at + same] == byte(track, version.number, position + at + same)) {
        ++same;
      }
      // Only a longer run replaces the best, so on a tie the older version is named.
      if (same > run) {
        run = same;
        best = version.number;
      }
    }
    // A single byte agrees by chance about once in 256, so runs under 8 bytes are not taken as a
    // version. The rest is then reported as a whole, without looking for a later match.
    if (run < 8) {
      return text + (text.empty() ? "" : ", then ") + std::to_string(length - at) +
             " bytes of no version";
    }
    text += (text.empty() ? "" : ", then ") + std::to_string(run) + " bytes of version " +
            std::to_string(best);
    at += run;
  }
  return text;
}

bool SimTracks::is_whole_version(int64_t track, const uint8_t* data, int64_t length) const {
  for (const TrackVersion& version : versions_.at(track)) {
    // The lengths are compared first, which also ensures that the cast to int32_t loses nothing.
    if (version.length == length &&
        matching_version(track, 0, data, static_cast<int32_t>(length)) == version.number) {
      return true;
    }
  }
  return false;
}

bool SimTracks::is_end_of_a_version(int64_t track, int64_t position) const {
  for (const TrackVersion& version : versions_.at(track)) {
    // A position past the end counts as well: with versions of 65000 and 90000 bytes, 70000 gives
    // true and 64999 false.
    if (position >= version.length) {
      return true;
    }
  }
  return false;
}

}  // namespace crateway::testing::simulation
