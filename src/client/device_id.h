// The identity of this installation: a random text kept in "d.txt" of the data folder and sent
// to the service with heartbeats and download requests. Every client on the same data folder
// shares it.
#ifndef CRATEWAY_CLIENT_DEVICE_ID_H
#define CRATEWAY_CLIENT_DEVICE_ID_H

#include <string>

namespace crateway {

// The device id stored in data_folder, or a new one written there when the file is missing or
// empty. A file with any content is used unchanged.
std::string load_or_create_device_id(const std::string& data_folder);

// 16 bytes (random, time, random, random; little-endian words) in standard base64: 24
// characters ending in "==".
std::string new_device_id();

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_DEVICE_ID_H
