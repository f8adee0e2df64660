// SimTracks: the audio of the explorer's catalogue, every version of every track that the
// simulated service has served, so that a byte a deck reads can be judged against all of them.
// A version has its own length and validator, and bytes that differ from every other
// version's at nearly every offset. Used on the explorer's thread only; no locks.
#ifndef CRATEWAY_TESTS_SIMULATION_SIM_TRACKS_H
#define CRATEWAY_TESTS_SIMULATION_SIM_TRACKS_H

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace crateway::testing::simulation {

struct TrackVersion {
  int number = 0;
  int32_t length = 0;
  std::string etag;  // quoted, as sent; "W/" in front when the version's validator is weak
  std::string last_modified;
};

class SimTracks {
 public:
  static constexpr int64_t kFirstTrack = 7001;
  static constexpr int64_t kTrackCount = 24;
  // Most opens go to the first few, so that decks meet on one track and its download.
  static constexpr int64_t kHotTracks = 3;
  static int64_t track_of_choice(uint32_t choice) {
    return kFirstTrack + static_cast<int64_t>(choice % 2 == 0 ? (choice / 2) % kHotTracks
                                                              : (choice / 2) % kTrackCount);
  }

  explicit SimTracks(std::mt19937_64& random);

  static bool known(int64_t track) {
    return track >= kFirstTrack && track < kFirstTrack + kTrackCount;
  }
  static std::string audio_url(int64_t track);
  // The track id of an audio URL, or 0.
  static int64_t track_of_url(const std::string& url);

  const TrackVersion& current(int64_t track) const { return versions_.at(track).back(); }
  // A new version with another length and validator (weak when asked) becomes the current one.
  const TrackVersion& change(int64_t track, bool weak_etag);

  static uint8_t byte(int64_t track, int version, int64_t offset);
  // Bytes of no version: what a service that runs on past its range sends.
  static std::string foreign_bytes(size_t length);
  std::string bytes(int64_t track, const TrackVersion& version, int64_t from, int64_t to) const;

  // The version whose bytes at position equal data, or -1 when none does.
  int matching_version(int64_t track, int64_t position, const uint8_t* data, int32_t length) const;
  // Which versions data follows from position, as "1027 bytes of version 1, then version 2".
  std::string describe_bytes(int64_t track, int64_t position, const uint8_t* data,
                             int32_t length) const;
  // Whether data is the whole of some version served of the track.
  bool is_whole_version(int64_t track, const uint8_t* data, int64_t length) const;
  // Whether position is the end of some version served of the track.
  bool is_end_of_a_version(int64_t track, int64_t position) const;

 private:
  std::mt19937_64& random_;
  std::map<int64_t, std::vector<TrackVersion>> versions_;
};

}  // namespace crateway::testing::simulation

#endif  // CRATEWAY_TESTS_SIMULATION_SIM_TRACKS_H
