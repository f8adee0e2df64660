// open_spare_connection: one more connection to an origin, opened in the background and left
// idle in the layer's pool, so that the next request there that finds every kept connection busy
// skips the TCP and TLS handshakes. A track download asks for one when it starts: a reader's jump
// ahead then goes out at once while the download's own fetch holds the other connection, and no
// handshake has to cross a line that the download fills. libcurl keeps no connection that was
// only connected, so the connection carries one request that asks for nothing: a HEAD of the
// origin's root with the headers the download's own fetch carries there (the Authorization value
// too: every request after a login carries it), whose answer does not matter.
//
// Called by the request layer on any thread; the exchange runs on a detached thread of its own,
// which holds the layer's settings (and through them the pool) until it ends. No lock is held.
#ifndef CRATEWAY_NET_SPARE_CONNECTION_H
#define CRATEWAY_NET_SPARE_CONNECTION_H

#include <memory>
#include <string>

#include "net/http_exchange.h"
#include "net/name_value_list.h"

namespace crateway::net {

// Opens a connection to the origin of url (an absolute https URL) with headers when exactly one
// is idle there, the one the request about to be made takes. Beside two there is a spare already
// (the one an earlier download opened and did not need, say); with none, the request opens the
// origin's first connection itself, and a spare beside it would make two new connections for one
// request. Does nothing when url has no origin or no thread can be made. Never throws.
void open_spare_connection(const std::string& url, const NameValueList& headers,
                           std::shared_ptr<const TransportSettings> settings) noexcept;

}  // namespace crateway::net

#endif  // CRATEWAY_NET_SPARE_CONNECTION_H
