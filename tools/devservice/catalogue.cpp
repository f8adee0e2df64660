// Catalogue: see catalogue.h. The data is made from small word lists by fixed arithmetic on the
// track number, so nothing depends on a random source or on the order of construction.
#include "catalogue.h"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <utility>

#include "dev_service.h"

namespace crateway::devservice {
namespace {

// The order and length of these lists decide the generated data, so inserting, removing or
// reordering an entry renames tracks. track_name also has the length 20 written into its
// arithmetic, for this list and for kNouns.
constexpr std::array<const char*, 20> kAdjectives = {
    "Midnight", "Golden", "Velvet", "Neon",    "Electric", "Crystal", "Silent",
    "Deep",     "Solar",  "Lunar",  "Urban",   "Hidden",   "Broken",  "Endless",
    "Wild",     "Cosmic", "Frozen", "Burning", "Distant",  "Liquid"};

constexpr std::array<const char*, 20> kNouns = {
    "Groove",  "Horizon",  "Pulse",  "Echo",   "Signal",  "Garden",   "Machine",
    "River",   "Skyline",  "Fever",  "Motion", "Circuit", "Mirage",   "Tide",
    "Voltage", "Paradise", "Shadow", "Rhythm", "Spiral",  "Heartbeat"};

// A few names outside plain ASCII and with characters that JSON must escape.
constexpr std::array<const char*, 24> kArtists = {
    "Aurora Vance",        "DJ Kestrel",       "Marlo Fenn",   "Nightshift Collective",
    "Señora Bassline",     "Odd Pilot",        "Lena Marsh",   "Kato & Rhee",
    "The Low Frequencies", "Juno Hale",        "Björn Ekdahl", "Sable Ortiz",
    "Circuit Saints",      "Mika \"Mix\" Tan", "Ravi Solano",  "Ines Duval",
    "Echo Harbor",         "Tomás Vidal",      "Nova Reyes",   "Pale Static",
    "Yuki Arai",           "Grey Meridian",    "Oskar Lind",   "Helix Unit"};

// The benchmark tracks take entry 0, C major; catalogue tracks pick an entry from their spread
// number.
constexpr std::array<const char*, 24> kKeys = {
    "C major",  "A minor",  "G major",  "E minor",  "D major",  "B minor",  "A major",  "F# minor",
    "E major",  "C# minor", "B major",  "G# minor", "F# major", "D# minor", "Db major", "Bb minor",
    "Ab major", "F minor",  "Eb major", "C minor",  "Bb major", "G minor",  "F major",  "D minor"};

// A genre's id is its position here plus one, so a reordering changes ids. The benchmark tracks
// are fixed to id 2, Techno.
constexpr std::array<const char*, 12> kGenres = {
    "House",       "Techno",  "Deep House",        "Tech House",
    "Drum & Bass", "Trance",  "Progressive House", "Minimal / Deep Tech",
    "Breaks",      "Dubstep", "Afro House",        "Melodic House & Techno"};

constexpr std::array<const char*, 4> kMixes = {"Original Mix", "Extended Mix", "Dub", "Radio Edit"};

// With 24 names in kArtists, catalogue artists get the ids 201 to 224, and the benchmark artist
// takes the next one, 225.
constexpr int64_t kFirstArtistId = 201;
constexpr int64_t kFirstReleaseId = 5001;
constexpr int kTracksPerRelease = 3;

// A cheap, well spread number from a track number, for the choices that should not line up.
uint32_t spread(uint32_t n) {
  // Each step can be undone (a xor with a right shift, or a multiplication by an odd number modulo
  // 2^32), so different inputs give different results. Zero maps to zero.
  n ^= n >> 16;
  n *= 0x7feb352dU;
  n ^= n >> 15;
  n *= 0x846ca68bU;
  n ^= n >> 16;
  return n;
}

CatalogArtist artist(size_t index) {
  index %= kArtists.size();
  return {kFirstArtistId + static_cast<int64_t>(index), kArtists[index]};
}

// The noun shifts by one each time the adjectives wrap, so a pair comes back only after 400
// tracks: k = 1 gives "Golden Horizon", k = 21 gives "Golden Pulse" because (1 + 21) % 20 is 2.
std::string track_name(uint32_t k) {
  // Two names that exercise escaping and UTF-8 in the clients.
  if (k == 7) {
    return "Café \"Noir\"";
  }
  if (k == 42) {
    return "Æther Loop";
  }
  return std::string(kAdjectives[k % 20]) + " " + kNouns[(k / 20 + k) % 20];
}

// Folds only A to Z and compares other bytes as they are, so "señora" finds "Señora" but "SEÑORA"
// does not. An empty part matches any text that is not empty.
bool contains_ignoring_case(std::string_view text, std::string_view part) {
  const auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// {"id": id, "name": name} as member of parent; id 0 leaves "id" out.
cJSON* add_named_object(cJSON* parent, const char* member, int64_t id, const std::string& name) {
  cJSON* object = cJSON_AddObjectToObject(parent, member);
  if (object != nullptr) {
    if (id != 0) {
      cJSON_AddNumberToObject(object, "id", static_cast<double>(id));
    }
    cJSON_AddStringToObject(object, "name", name.c_str());
  }
  return object;
}

void add_image(cJSON* parent, const std::string& uri) {
  cJSON* image = cJSON_AddObjectToObject(parent, "image");
  if (image != nullptr) {
    cJSON_AddStringToObject(image, "uri", uri.c_str());
  }
}

std::string image_uri(int64_t release_id) {
  return "https://images.crateway.example/releases/" + std::to_string(release_id) + ".jpg";
}

}  // namespace

Catalogue::Catalogue() {
  for (size_t g = 0; g < kGenres.size(); ++g) {
    genres_.push_back({static_cast<int64_t>(g + 1), kGenres[g]});
  }
  for (int64_t id = kFirstCatalogTrack; id <= kLastCatalogTrack; ++id) {
    const auto k = static_cast<uint32_t>(id - kFirstCatalogTrack);
    // k + 1 keeps zero out of spread: a result of 0 would give the first track the first mix, key
    // and genre, the lowest tempo and the shortest length.
    const uint32_t s = spread(k + 1);
    CatalogTrack track;
    track.id = id;
    track.name = track_name(k);
    track.mix_name = kMixes[s % kMixes.size()];
    track.artists.push_back(artist(k % kArtists.size()));
    // Every third track gets a second artist. It cannot repeat the first: the two indexes differ
    // by 6k + 5, which is odd and so no multiple of 24. For k = 3 they are 3 and 26 % 24 = 2.
    if (k % 3 == 0) {
      track.artists.push_back(artist((k * 7 + 5) % kArtists.size()));
    }
    // Tempo runs from 100 to 174. The key, genre and length below use shifted copies of s, so that
    // they do not simply follow the tempo.
    track.bpm = 100 + static_cast<int>(s % 75);
    track.key = kKeys[(s >> 8) % kKeys.size()];
    track.genre_id = 1 + static_cast<int64_t>((s >> 16) % kGenres.size());
    // From 180,000 to 419,999 ms, that is three minutes to just under seven.
    track.length_ms = 180'000 + static_cast<int64_t>((s >> 4) % 240'000);
    track.release_id = kFirstReleaseId + k / kTracksPerRelease;
    // Only the name passed with a release's first track is kept, so the suffix follows the parity
    // of that track's k. Tracks 3 to 5 share release 5002, named by k = 3 and ending in "
    // Remixes"; the " EP" computed for k = 4 is dropped.
    const std::string release_name =
        track_name(k - k % kTracksPerRelease) + (k % 2 == 0 ? " EP" : " Remixes");
    add_track(std::move(track), release_name);
  }
  // These lengths are playing times in milliseconds; AudioSource::length sets the byte sizes of
  // the same tracks separately. A track added here also needs an entry in contains().
  std::vector<std::tuple<int64_t, std::string, int64_t>> bench = {
      {kBenchTrack5MB, "Benchmark Five", 600'000},
      {kBenchTrack10MB, "Benchmark Ten", 600'000},
      {kBenchTrack50MB, "Benchmark Fifty", 600'000},
      {kBenchWavTrack, "Benchmark Deck Wav", kBenchWavTrackMs}};
  for (int64_t n = 0; n < kBenchDeckTrackCount; ++n) {
    bench.emplace_back(kFirstBenchDeckTrack + n, "Benchmark Deck " + std::to_string(n + 1),
                       kBenchDeckTrackMs);
  }
  for (const auto& [id, name, length_ms] : bench) {
    CatalogTrack track;
    track.id = id;
    track.name = name;
    track.mix_name = kMixes[0];
    track.artists.push_back(
        {kFirstArtistId + static_cast<int64_t>(kArtists.size()), "Crateway Bench"});
    track.bpm = 128;
    track.key = kKeys[0];
    track.genre_id = 2;
    track.length_ms = length_ms;
    // Must not coincide with a release id already in use, or add_track would append the track to
    // that release and ignore the new name.
    track.release_id = 4000 + id;
    add_track(std::move(track), name + " Single");
  }
}

// Creates the release when its first track arrives, recognised by the id still being 0, so release
// ids must not be 0. Track ids must be new: emplace keeps an existing track, while the release
// would list the id twice.
void Catalogue::add_track(CatalogTrack track, const std::string& release_name) {
  CatalogRelease& release = releases_[track.release_id];
  if (release.id == 0) {
    release.id = track.release_id;
    release.name = release_name;
    release.image_uri = image_uri(release.id);
  }
  release.track_ids.push_back(track.id);
  const int64_t id = track.id;
  tracks_.emplace(id, std::move(track));
}

// Answers from the id ranges alone, without a Catalogue object, so it must agree with what the
// constructor adds. AudioSource::length returns 0 for ids refused here.
bool Catalogue::contains(int64_t track_id) {
  return (track_id >= kFirstCatalogTrack && track_id <= kLastCatalogTrack) ||
         track_id == kBenchTrack5MB || track_id == kBenchTrack10MB || track_id == kBenchTrack50MB ||
         (track_id >= kFirstBenchDeckTrack &&
          track_id < kFirstBenchDeckTrack + kBenchDeckTrackCount) ||
         track_id == kBenchWavTrack;
}

// The pointer refers to the entry inside tracks_, so it must not outlive the Catalogue; an unknown
// id gives null.
const CatalogTrack* Catalogue::track(int64_t id) const {
  const auto it = tracks_.find(id);
  return it == tracks_.end() ? nullptr : &it->second;
}

const CatalogRelease* Catalogue::release(int64_t id) const {
  const auto it = releases_.find(id);
  return it == releases_.end() ? nullptr : &it->second;
}

// Scans all tracks and matches the title or any artist name, but not the mix, release or genre. A
// track appears once however many names match, and an empty query returns the whole catalogue. The
// pointers refer into tracks_.
std::vector<const CatalogTrack*> Catalogue::search(std::string_view query) const {
  std::vector<const CatalogTrack*> found;
  for (const auto& [id, track] : tracks_) {
    bool matches = contains_ignoring_case(track.name, query);
    for (const CatalogArtist& a : track.artists) {
      matches = matches || contains_ignoring_case(a.name, query);
    }
    if (matches) {
      found.push_back(&track);
    }
  }
  return found;
}

// The caller owns the returned tree; it is null if the root object cannot be allocated. Ids and
// lengths go through double because cJSON stores numbers that way, exact up to 2^53.
CjsonPtr Catalogue::track_json(const CatalogTrack& track) const {
  CjsonPtr json(cJSON_CreateObject());
  if (!json) {
    return nullptr;
  }
  cJSON* object = json.get();
  cJSON_AddNumberToObject(object, "id", static_cast<double>(track.id));
  cJSON_AddStringToObject(object, "name", track.name.c_str());
  cJSON_AddStringToObject(object, "mix_name", track.mix_name.c_str());
  cJSON* artists = cJSON_AddArrayToObject(object, "artists");
  for (const CatalogArtist& a : track.artists) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "id", static_cast<double>(a.id));
    cJSON_AddStringToObject(entry, "name", a.name.c_str());
    cJSON_AddItemToArray(artists, entry);
  }
  cJSON_AddNumberToObject(object, "bpm", track.bpm);
  // A key has no id of its own, so 0 leaves only its name in the object.
  add_named_object(object, "key", 0, track.key);
  if (const CatalogRelease* r = release(track.release_id)) {
    cJSON* release_object = add_named_object(object, "release", r->id, r->name);
    if (release_object != nullptr) {
      add_image(release_object, r->image_uri);
    }
  }
  // Relies on genres_ holding ids 1, 2, 3 and so on in order, as the constructor fills it; at()
  // throws for a genre_id outside that range.
  const CatalogGenre& genre = genres_.at(static_cast<size_t>(track.genre_id - 1));
  add_named_object(object, "genre", genre.id, genre.name);
  cJSON_AddNumberToObject(object, "length_ms", static_cast<double>(track.length_ms));
  return json;
}

// Lists tracks as bare ids in the order add_track received them, so a client fetches details per
// track. track_count is taken from the same list.
CjsonPtr Catalogue::release_json(const CatalogRelease& release) const {
  CjsonPtr json(cJSON_CreateObject());
  if (!json) {
    return nullptr;
  }
  cJSON_AddNumberToObject(json.get(), "id", static_cast<double>(release.id));
  cJSON_AddStringToObject(json.get(), "name", release.name.c_str());
  add_image(json.get(), release.image_uri);
  cJSON_AddNumberToObject(json.get(), "track_count", static_cast<double>(release.track_ids.size()));
  cJSON* ids = cJSON_AddArrayToObject(json.get(), "tracks");
  for (int64_t id : release.track_ids) {
    cJSON_AddItemToArray(ids, cJSON_CreateNumber(static_cast<double>(id)));
  }
  return json;
}

// When allocation fails, the empty pointer is returned, as in the other two JSON builders.
CjsonPtr Catalogue::genre_json(const CatalogGenre& genre) {
  CjsonPtr json(cJSON_CreateObject());
  if (json) {
    cJSON_AddNumberToObject(json.get(), "id", static_cast<double>(genre.id));
    cJSON_AddStringToObject(json.get(), "name", genre.name.c_str());
  }
  return json;
}

}  // namespace crateway::devservice
