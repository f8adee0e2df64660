// The playlist routes of the logged-in user: the paged list, one playlist, and its paged
// tracks. Registered once by DevService; the handlers read the PlaylistBook (which locks for
// itself) and the immutable Catalogue on answer threads.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_PLAYLIST_ENDPOINTS_H
#define CRATEWAY_TOOLS_DEVSERVICE_PLAYLIST_ENDPOINTS_H

namespace crateway::devservice {

class Catalogue;
class PlaylistBook;
class Router;

void add_playlist_routes(Router& router, PlaylistBook& playlists, const Catalogue& catalogue);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_PLAYLIST_ENDPOINTS_H
