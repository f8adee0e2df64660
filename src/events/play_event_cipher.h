// The encipherment of event files: AES-256-CBC without padding, under a key and initialisation
// vector that follow from the event's play timestamp alone, so the reader can derive them from
// the file name. PlayEvents uses it on the thread that writes an event and on the events thread;
// the functions keep no state.
#ifndef CRATEWAY_EVENTS_PLAY_EVENT_CIPHER_H
#define CRATEWAY_EVENTS_PLAY_EVENT_CIPHER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace crateway {

inline constexpr size_t kPlayEventBlockSize = 16;

struct PlayEventKey {
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 16> vector{};
};

// The timestamp in decimal, right-aligned in nine characters, four times joined by spaces: the
// first 32 bytes are the key and the 16 from byte 12 the initialisation vector.
PlayEventKey play_event_key(int64_t play_timestamp);

// Enciphers or deciphers whole blocks; nothing for a length that is not a multiple of 16 or
// when the cipher cannot be set up.
std::optional<std::string> encipher_play_event(const std::string& plain, const PlayEventKey& key);
std::optional<std::string> decipher_play_event(const std::string& enciphered,
                                               const PlayEventKey& key);

}  // namespace crateway

#endif  // CRATEWAY_EVENTS_PLAY_EVENT_CIPHER_H
