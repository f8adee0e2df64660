// The device heartbeat: while this device plays, the worker tells the service every two seconds
// that it is the one playing. The service answers 409 when another device of the same user
// plays, and the host is then asked to stop playback.
#ifndef CRATEWAY_CLIENT_HEARTBEAT_H
#define CRATEWAY_CLIENT_HEARTBEAT_H

namespace crateway {

struct ClientState;

// Sends one heartbeat. REQUIRES: the client lock is held.
void send_heartbeat(ClientState& state);

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_HEARTBEAT_H
