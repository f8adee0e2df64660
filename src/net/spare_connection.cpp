// open_spare_connection (see spare_connection.h): the HEAD exchange that leaves a connection in
// the pool, on a detached thread of its own.
#include "net/spare_connection.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "net/connection_pool.h"
#include "os/thread.h"

namespace crateway::net {
namespace {

// The connection the request about to be made takes; a spare goes beside it alone.
constexpr size_t kIdleForTheNextRequest = 1;

// The answer only proves the connection good; nothing of it is kept.
class IgnoredAnswer final : public AnswerSink {
 public:
  bool on_answer_head(int32_t, int64_t, const NameValueList&) override { return false; }
  bool on_body(const char*, size_t) override { return false; }
};

}  // namespace

void open_spare_connection(const std::string& url, const NameValueList& headers,
                           std::shared_ptr<const TransportSettings> settings) noexcept {
  try {
    const std::optional<std::string> origin = url_origin(url);
    if (!origin || settings->connections->idle_count(*origin) != kIdleForTheNextRequest) {
      return;
    }
    HttpExchange exchange;
    exchange.url = *origin + "/";
    exchange.method = "HEAD";
    exchange.headers = headers;
    exchange.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings->api_time_limit_ms);
    exchange.new_connection = true;
    os::start_detached_thread(
        [exchange = std::move(exchange), settings = std::move(settings)]() noexcept {
          IgnoredAnswer ignored;
          perform_exchange(exchange, *settings, ignored);
        });
  } catch (const std::exception&) {
    // Without memory for the exchange there is no spare: requests open connections as before.
  }
}

}  // namespace crateway::net
