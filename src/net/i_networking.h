// INetworking: the request layer as the rest of the library sees it. The client core, the
// catalogue, the track loader and the play-event upload hold one per client; tests and the client
// use the one implementation, crateway::networking. Methods may be called from any thread.
//
// A request ends early, with kTransportCanceled in its final call, when the caller's cancel
// signal is raised or the layer is cancelled as a whole; callers that pass no signal rely on the
// latter, which the client raises when it shuts down.
#ifndef CRATEWAY_NET_I_NETWORKING_H
#define CRATEWAY_NET_I_NETWORKING_H

#include <string>
#include <utility>

#include "net/api_request.h"
#include "net/api_response.h"
#include "net/cancel_signal.h"
#include "net/name_value_list.h"
#include "net/transfer_class.h"

namespace crateway {

class INetworking {
 public:
  virtual ~INetworking() = default;

  // Replaces the Authorization value of every later request (the whole header value, e.g.
  // "Bearer ..."); returns a copy of the stored value. An empty value forgets it: later
  // requests carry no Authorization header (a logout).
  virtual std::string set_authorization(const std::string& value) = 0;

  // Sends request to the API base URL through the transfer loop and returns at once; the request
  // may be destroyed as soon as send returns. callback gets progress calls (status 7) and then
  // exactly one final call, unless it stops the request by returning false, always on a thread
  // of the layer, never on the caller's thread inside send: a request that cannot be built or
  // started is answered there too, with kTransportOutOfMemory. A null callback sends
  // nothing. Throws std::bad_alloc only when not even the request's record can be made; the
  // callback is then never called. The whole request is held to the layer's time limit for API
  // calls.
  virtual void send(const ApiRequest& request, ApiCallback callback, void* context,
                    CancelSignalRef cancel) = 0;
  void send(const ApiRequest& request, ApiCallback callback, void* context) {
    send(request, callback, context, nullptr);
  }

  // Fetches an absolute https URL with a streamed answer: every block as it arrives (at most
  // 1048576 bytes) in a status-7 call, then a final status-200 call with null data and the
  // total length, or a final call with the failure. Every call of a 2xx answer carries its
  // headers and its own status (answer_status, 206 for a byte range), so the caller can judge
  // the answer before it keeps the first block. headers go out after the layer's own and before
  // the Authorization value (a Range, say); a header that could break the request line makes
  // the fetch fail as one that cannot be built. Held to the layer's stall rule instead of a
  // time limit. A fetch given a transfer class is held, its receive paused, while that class
  // is held (see transfer_class.h): it starts only once it is not, and time it spends held never
  // counts against the stall rule.
  virtual void fetch(const std::string& url, const NameValueList& headers, ApiCallback callback,
                     void* context, CancelSignalRef cancel, TransferClassRef transfer_class) = 0;
  void fetch(const std::string& url, const NameValueList& headers, ApiCallback callback,
             void* context, CancelSignalRef cancel) {
    fetch(url, headers, callback, context, std::move(cancel), nullptr);
  }
  void fetch(const std::string& url, ApiCallback callback, void* context, CancelSignalRef cancel) {
    fetch(url, NameValueList{}, callback, context, std::move(cancel));
  }
  void fetch(const std::string& url, ApiCallback callback, void* context) {
    fetch(url, callback, context, nullptr);
  }

  // Called right before a request to url (an absolute https URL) that will hold its connection
  // for long, a download: opens one more connection to url's origin in the background and keeps
  // it, so that a request there meanwhile finds one ready. Only when exactly one connection is
  // idle there, the one that request takes: beside two there is a spare already, and to an
  // origin not met yet the request opens the first, so that a session never holds more
  // connections to a host than it has requests there at once plus one. Nothing is called back;
  // a connection that cannot be opened is simply not there.
  virtual void open_spare_connection(const std::string& url) = 0;

  // Ends every request in flight, and every later one at once, with kTransportCanceled, and
  // closes the kept connections: for the client's shutdown, so that nothing waits for the
  // network.
  virtual void cancel_all() = 0;

  // Closes the kept connections now, and those of the requests in flight when they end, so that
  // every later request opens a new one: for a logout, so that no connection of one user's
  // session serves the next.
  virtual void drop_connections() = 0;
};

}  // namespace crateway

#endif  // CRATEWAY_NET_I_NETWORKING_H
