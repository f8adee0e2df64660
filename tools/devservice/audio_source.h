// AudioSource: the deterministic audio of every track and its validators. A byte follows from
// the track id, the version of its audio and its offset alone (one splitmix64 word per 8 bytes),
// so tests can check any range without keeping files, and the audio endpoint can stream
// gigabytes per second. Pure functions, any thread.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_AUDIO_SOURCE_H
#define CRATEWAY_TOOLS_DEVSERVICE_AUDIO_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace crateway::devservice {

class AudioSource {
 public:
  // Bytes of audio of a catalogue track; 0 for an id outside the catalogue.
  static int64_t length(int64_t track_id);

  // Writes the size bytes of the track's audio of that version that start at offset into out.
  // Defined for every id, version and offset, also beyond length(). Version 0 is the audio every
  // track starts with.
  static void fill(int64_t track_id, int version, int64_t offset, char* out, size_t size);

  // The strong entity tag of a track's audio of that version, quotes included.
  static std::string etag(int64_t track_id, int version);
  // The HTTP date at which audio of that version was made: a day after the previous version.
  static std::string last_modified(int version);
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_AUDIO_SOURCE_H
