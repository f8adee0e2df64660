// crateway::networking: the request layer of one client. It turns ApiRequests into HTTPS
// requests against the client's API base URL, adds the library's fixed headers and the user's
// Authorization value, and hands each request to the plug-in's one TransferLoop, whose delivery
// threads call the caller's callback; a request that cannot be built is answered there too. The
// client owns it; any thread may call it.
//
// Locking: the Authorization value is shared between threads; authorization_mutex_ guards it,
// and each request takes a copy when it starts. Requests in flight own copies of everything they
// need, and share the layer's cancel signal and connection pool, which lock themselves. The
// destructor cancels the layer's requests still in flight: their final calls may come after it
// returns, on a delivery thread, unless this was the last layer of the process, whose
// destructor waits for them as it ends the loop.
#ifndef CRATEWAY_NET_NETWORKING_H
#define CRATEWAY_NET_NETWORKING_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/i_networking.h"

namespace crateway {

namespace net {
class TransferLoop;
struct Transfer;
struct TransferPlan;
struct TransportSettings;
}  // namespace net

// The time rules of a request layer. The defaults are those of a live set; tests shorten them.
struct NetworkOptions {
  // The longest wait for data, while connecting or receiving, before a request fails.
  long receive_timeout_seconds = 60;
  // The longest an API call (send) may take as a whole, redirections included.
  long api_time_limit_ms = 30000;
  // A download (fetch) fails when fewer than stall_bytes arrive within stall_window_ms.
  long stall_bytes = 16384;
  long stall_window_ms = 20000;
};

class networking final : public INetworking {
 public:
  // base_url is used as given (no trailing "/" expected). extra_ca_file names a PEM file whose
  // certificates are trusted besides the system store ("" for none). Throws std::system_error
  // when the transfer loop is not running and its threads cannot be made.
  explicit networking(std::string base_url, std::string extra_ca_file = "",
                      NetworkOptions options = {});
  ~networking() override;
  networking(const networking&) = delete;
  networking& operator=(const networking&) = delete;

  using INetworking::fetch;
  using INetworking::send;
  std::string set_authorization(const std::string& value) override;
  void send(const ApiRequest& request, ApiCallback callback, void* context,
            CancelSignalRef cancel) override;
  void fetch(const std::string& url, const NameValueList& headers, ApiCallback callback,
             void* context, CancelSignalRef cancel, TransferClassRef transfer_class) override;
  void open_spare_connection(const std::string& url) override;
  void cancel_all() override;
  void drop_connections() override;

 private:
  std::optional<std::string> authorization() const;
  std::optional<net::TransferPlan> plan_for(const ApiRequest& request) const;
  std::optional<net::TransferPlan> plan_for_fetch(const std::string& url,
                                                  const NameValueList& headers) const;
  std::unique_ptr<net::Transfer> new_transfer(ApiCallback callback, void* context) const;
  void start(std::unique_ptr<net::Transfer> transfer) const;

  const std::string base_url_;
  const std::shared_ptr<CancelSignal> cancelled_all_;
  const std::shared_ptr<const net::TransportSettings> settings_;
  const std::shared_ptr<net::TransferLoop> loop_;
  mutable std::mutex authorization_mutex_;
  std::optional<std::string> authorization_;  // guarded by authorization_mutex_
};

}  // namespace crateway

#endif  // CRATEWAY_NET_NETWORKING_H
