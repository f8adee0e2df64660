// ConnectionCensus: how many connections the plug-in opened, and how many requests it made,
// during one measured operation, from the reference service's own record of its connections
// (its /_test/connections page), read before and after the operation on a kept connection of
// the census's own, which it leaves out. The figures say where the round trips go. Used on the
// benchmark host's main thread only.
#ifndef CRATEWAY_BENCH_NETWORK_CONNECTION_CENSUS_H
#define CRATEWAY_BENCH_NETWORK_CONNECTION_CENSUS_H

#include <cstdint>
#include <map>
#include <string>

#include "curl_peer.h"

namespace crateway::network_bench {

struct ConnectionUse {
  int64_t connections = 0;  // opened
  int64_t requests = 0;     // made, on new and on older connections
};

class ConnectionCensus {
 public:
  explicit ConnectionCensus(CurlPeer& peer) : peer_(peer) {}

  // Notes the connections there are now.
  void start();
  // What was opened and asked for since start().
  ConnectionUse since_start();

 private:
  struct Snapshot {
    uint64_t own = 0;                      // the census's connection
    std::map<uint64_t, int64_t> requests;  // by connection id
  };

  Snapshot take();

  CurlPeer& peer_;
  CurlHandle handle_;
  Snapshot before_;
};

}  // namespace crateway::network_bench

#endif  // CRATEWAY_BENCH_NETWORK_CONNECTION_CENSUS_H
