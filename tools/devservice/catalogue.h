// Catalogue: the service's fixed music catalogue (tracks, releases, genres), the same in every
// run so that tests can name tracks by id. Built once by DevService, read-only afterwards and
// therefore read by every answer thread without a lock.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_CATALOGUE_H
#define CRATEWAY_TOOLS_DEVSERVICE_CATALOGUE_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cjson_ptr.h"

namespace crateway::devservice {

struct CatalogArtist {
  int64_t id = 0;
  std::string name;
};

struct CatalogGenre {
  int64_t id = 0;
  std::string name;
};

struct CatalogRelease {
  int64_t id = 0;
  std::string name;
  std::string image_uri;
  std::vector<int64_t> track_ids;
};

struct CatalogTrack {
  int64_t id = 0;
  std::string name;
  std::string mix_name;
  std::vector<CatalogArtist> artists;
  int bpm = 0;
  std::string key;
  int64_t release_id = 0;
  int64_t genre_id = 0;
  int64_t length_ms = 0;
};

class Catalogue {
 public:
  Catalogue();

  static bool contains(int64_t track_id);

  const CatalogTrack* track(int64_t id) const;      // null when unknown
  const CatalogRelease* release(int64_t id) const;  // null when unknown
  const std::vector<CatalogGenre>& genres() const { return genres_; }

  // Tracks whose name or one of whose artist names holds query, ASCII letters compared without
  // case, in id order; every track for an empty query.
  std::vector<const CatalogTrack*> search(std::string_view query) const;

  // The answer objects: a track {"id", "name", "mix_name", "artists": [{"id", "name"}], "bpm",
  // "key": {"name"}, "release": {"id", "name", "image": {"uri"}}, "genre": {"id", "name"},
  // "length_ms"}; a release {"id", "name", "image": {"uri"}, "track_count", "tracks": [ids]};
  // a genre {"id", "name"}. Null only when memory runs out.
  CjsonPtr track_json(const CatalogTrack& track) const;
  CjsonPtr release_json(const CatalogRelease& release) const;
  static CjsonPtr genre_json(const CatalogGenre& genre);

 private:
  void add_track(CatalogTrack track, const std::string& release_name);

  std::map<int64_t, CatalogTrack> tracks_;
  std::map<int64_t, CatalogRelease> releases_;
  std::vector<CatalogGenre> genres_;
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_CATALOGUE_H
