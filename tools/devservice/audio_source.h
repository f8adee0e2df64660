// AudioSource: the deterministic audio of every track. A byte follows from the track id and its
// offset alone (one splitmix64 word per 8 bytes), so tests can check any range without keeping
// files, and the audio endpoint can stream gigabytes per second. Pure functions, any thread.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_AUDIO_SOURCE_H
#define CRATEWAY_TOOLS_DEVSERVICE_AUDIO_SOURCE_H

#include <cstddef>
#include <cstdint>

namespace crateway::devservice {

class AudioSource {
 public:
  // Bytes of audio of a catalogue track; 0 for an id outside the catalogue.
  static int64_t length(int64_t track_id);

  // Writes the size bytes of the track's audio that start at offset into out. Defined for every
  // id and every offset, also beyond length().
  static void fill(int64_t track_id, int64_t offset, char* out, size_t size);
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_AUDIO_SOURCE_H
