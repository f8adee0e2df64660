// The tracks and playlists in the service's answers as the interactive prompt lists them, so
// that `open A 3` can name the third one. Parses answer bodies with cJSON; called on the
// prompt's thread only.
#ifndef CRATEWAY_TOOLS_DEMO_HOST_CATALOG_LISTING_H
#define CRATEWAY_TOOLS_DEMO_HOST_CATALOG_LISTING_H

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct ListedTrack {
  int64_t id = 0;
  std::string title;  // name, with the mix in brackets
  std::string artists;
  int64_t length_ms = 0;
};

struct ListedPlaylist {
  int64_t id = 0;
  std::string name;
  std::string updated_on;
};

// The tracks of a paged answer's "results" or of a bare array (a local copy, the locker);
// entries that wrap their track in "track" are unwrapped. Empty for anything else.
std::vector<ListedTrack> tracks_in(const std::string& body);

std::vector<ListedPlaylist> playlists_in(const std::string& body);

}  // namespace demo

#endif  // CRATEWAY_TOOLS_DEMO_HOST_CATALOG_LISTING_H
