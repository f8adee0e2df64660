// SimService: the streaming service as the explorer plays it over the scripted request layer.
// For each request the library makes it writes the answer the service gives and picks, from
// the seed's random stream, how the service or the way to it misbehaves this time: late, cut,
// stalled, trickled, refused with a status, a token hand-over, a new version of the audio,
// ranges ignored, a weak validator, a Content-Range that lies. It hands out the bearer values
// of its answers so the explorer knows whose they are. Used on the explorer's thread only.
#ifndef CRATEWAY_TESTS_SIMULATION_SIM_SERVICE_H
#define CRATEWAY_TESTS_SIMULATION_SIM_SERVICE_H

#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sim_tracks.h"
#include "support/scripted_network.h"

namespace crateway::testing::simulation {

enum class Fault {
  none,
  late,               // held for a few steps
  late_past_relogin,  // held until the slot's login has ended and the next one begun
  cut,                // the transfer breaks off at a byte
  stall,              // the body stops for a while, then the transfer breaks off
  trickle,            // the body arrives a little at a time, one piece per step
  status_401,
  status_403,
  status_404,
  status_409,
  status_410,
  status_416,
  status_5xx,
  hand_over,       // the answer carries a new Authorization value in X-Cw-Auth
  new_version,     // the audio changed: another validator and length
  ranges_ignored,  // a range request answered 200 with the whole track
  weak_etag,       // a new version whose ETag is weak
  lying_range,     // the body runs on past its Content-Range with bytes of no version
};

const char* fault_name(Fault fault);

enum class RequestKind {
  token,
  account,
  heartbeat,
  playlists,
  playlist_tracks,
  query,
  location,
  audio,
  play_event,
  other
};

const char* kind_name(RequestKind kind);
RequestKind kind_of(const RecordedRequest& request);

// How one track's audio host misbehaves on every answer, as a broken cache or proxy does.
struct Habit {
  bool cuts = false;  // every answer breaks off after the same number of bytes
  bool ignores_ranges = false;
  bool refuses_resumes = false;  // every range that starts past 0 answered 416
  bool new_etag_each_time = false;
  bool trickles = false;
  bool weak_validators = false;

  bool any() const {
    return cuts || ignores_ranges || refuses_resumes || new_etag_each_time || trickles ||
           weak_validators;
  }
  std::string describe() const;
};

struct Reply {
  ScriptedAnswer answer;
  Fault fault = Fault::none;        // what the answer is
  Fault timing = Fault::none;       // when it comes: at once, late, or late past the next login
  std::vector<std::string> issued;  // Authorization values the answer hands out
  int64_t track = 0;                // the audio's track
  int version = 0;                  // the audio version served
  bool paced = false;               // audio that arrives a block at a time as time passes
  Habit habit;                      // the audio host's
};

class SimService {
 public:
  explicit SimService(SimTracks& tracks) : tracks_(tracks) {}

  // The user an Authorization value was issued to, or 0.
  static int64_t user_of_bearer(const std::optional<std::string>& authorization);
  static std::string code_for(int64_t user) { return "code-u" + std::to_string(user); }

  // The answer to request; with faults false, the one a well-behaved service gives.
  Reply reply(const RecordedRequest& request, std::mt19937_64& random, bool faults = true);

 private:
  Reply token(const RecordedRequest& request, std::mt19937_64& random);
  Reply api(const RecordedRequest& request, RequestKind kind, std::mt19937_64& random);
  Reply audio(const RecordedRequest& request, std::mt19937_64& random);
  std::string issue(const char* kind, int64_t user);
  Habit habit_of(int64_t track, std::mt19937_64& random);
  Fault pick_fault(std::mt19937_64& random,
                   std::initializer_list<std::pair<Fault, int>> faults) const;

  SimTracks& tracks_;
  std::map<int64_t, Habit> habits_;
  int issued_ = 0;
  bool faults_ = true;
};

}  // namespace crateway::testing::simulation

#endif  // CRATEWAY_TESTS_SIMULATION_SIM_SERVICE_H
