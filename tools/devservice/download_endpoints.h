// The download routes: the location of a track's audio ("/v4/catalog/tracks/{id}/download/",
// with the track's metadata) and the audio itself ("/v4/audio/{id}"), whole or one byte range
// of it, with its validators (ETag, Last-Modified) and If-Range, streamed in blocks of up to
// 1 MiB straight from AudioSource, at full speed or paced to the set rate. Registered once by
// DevService; the handlers and content providers run on answer threads and share only objects
// that lock for themselves.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_DOWNLOAD_ENDPOINTS_H
#define CRATEWAY_TOOLS_DEVSERVICE_DOWNLOAD_ENDPOINTS_H

namespace crateway::devservice {

class AudioControls;
class Catalogue;
class DeviceArbiter;
class Router;
class StopSignal;

void add_download_routes(Router& router, const Catalogue& catalogue, const DeviceArbiter& devices,
                         AudioControls& audio, const StopSignal& stop);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_DOWNLOAD_ENDPOINTS_H
