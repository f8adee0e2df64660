// ScriptedNetwork: a request layer whose answers the test writes, for the login, catalogue and
// track store logic without sockets. A test scripts answers by method and target prefix (taken
// in order by the first request that matches), or answers each request as it arrives; an answer
// may be held until the test releases it, so the order in which answers reach the library is
// the test's to choose. Every request is recorded as the caller handed it over, with the
// Authorization value of that moment.
//
// It keeps the protocol of INetworking: answers come on a thread of its own, one call at a time
// and never on the caller's thread; progress calls (status 7), then exactly one final call
// unless the callback stopped the request; kTransportCanceled once cancel_all() or the
// request's cancel signal is raised. Unlike the live layer it delivers one call at a time for
// all requests together, so the test knows what has happened once settle() returns, with one
// exception the live layer's delivery pool also makes: when a callback has run for longer than
// kStuck (it waits, say, for a thread that waits for the end of a request it cancelled), a
// second thread delivers the final calls of cancelled requests meanwhile. A fetch
// whose transfer class is held gets no call until it is not, as the live layer pauses its
// receive; the arbiter's release wakes it.
//
// Threads and locks: any thread may call it. mutex_ guards the script, the log and the open
// requests, and is never held while a callback runs or while a cancel signal's lock is taken
// (a signal's wake-up takes mutex_ under the signal's own lock).
#ifndef CRATEWAY_TESTS_SUPPORT_SCRIPTED_NETWORK_H
#define CRATEWAY_TESTS_SUPPORT_SCRIPTED_NETWORK_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "net/i_networking.h"

namespace crateway::testing {

// One answer as the service (or the transport) would give it.
struct ScriptedAnswer {
  // An HTTP status (any 2xx reaches the callback as 200) or a transport code below 100. A
  // transport code after blocks is a transfer that broke off there.
  int32_t status = 200;
  // The body in the pieces it arrives in: one progress call each, for 2xx answers and broken
  // transfers. An HTTP failure never carries a body, as the layer drops it.
  std::vector<std::string> blocks;
  NameValueList headers;  // given with 2xx answers only
  // The Content-Length; without one, the length of the whole body.
  std::optional<int32_t> announced;
  // Delivery stops before this block (blocks.size(): before the final call) until release().
  std::optional<size_t> hold_before_block;
  // A transport code: this 2xx answer's transfer breaks off after its blocks, which carry the
  // answer's status and headers as a live transfer's do.
  std::optional<int32_t> breaks_off;
  // Delivery stops again after every block until the next release(): a trickle whose pace the
  // test sets.
  bool hold_after_each_block = false;

  static ScriptedAnswer ok(const std::string& body, NameValueList headers = {});
  static ScriptedAnswer stream(std::vector<std::string> blocks);
  static ScriptedAnswer http(int32_t status);
  static ScriptedAnswer transport(int32_t code);

  ScriptedAnswer with_announced(int32_t length) &&;
  ScriptedAnswer held(size_t before_block = 0) &&;
  ScriptedAnswer trickled() &&;

  friend void PrintTo(const ScriptedAnswer& answer, std::ostream* out) {
    *out << "{status " << answer.status << ", " << answer.blocks.size() << " blocks}";
  }
};

// A request as the caller handed it to the layer.
struct RecordedRequest {
  bool fetch = false;  // a streamed fetch; otherwise a send
  std::string method;  // "GET" for a fetch
  std::string target;  // a send's path after the API base URL, a fetch's absolute URL
  NameValueList parameters;
  NameValueList headers;  // the caller's own, in order (a fetch's Range, say)
  std::optional<std::string> body;
  std::optional<std::string> authorization;  // the value stored when it was handed over
  TransferClassRef transfer_class;           // a fetch's, as given
};

class ScriptedNetwork final : public INetworking {
 public:
  // How long the waits of a test last: far beyond a delivery of scripted answers.
  static constexpr std::chrono::seconds kPatience{20};
  // How long a callback runs before cancelled requests end beside it: the live pool's limit.
  static constexpr std::chrono::milliseconds kStuck{20};

  ScriptedNetwork();
  // Cancels every request still waiting, delivers its final call and stops the thread. The
  // callbacks' owners must still exist: tear down what sent the requests only after this, or
  // after cancel_all() and settle().
  ~ScriptedNetwork() override;
  ScriptedNetwork(const ScriptedNetwork&) = delete;
  ScriptedNetwork& operator=(const ScriptedNetwork&) = delete;

  // The next request with this method whose target starts with target_prefix gets answer.
  // Scripts are taken in the order they were given.
  void script(const std::string& method, const std::string& target_prefix, ScriptedAnswer answer);

  // Answers request `index` (0 for the first), which arrived without a scripted answer.
  void answer(size_t index, ScriptedAnswer answer);
  // Lets a held answer go on.
  void release(size_t index);
  // The same for a caller that races the library's threads (the explorer): a request that the
  // library ended meanwhile is passed over. Whether the request was still open.
  bool answer_if_open(size_t index, ScriptedAnswer answer);
  bool release_if_open(size_t index);

  // Waits until nothing is left to deliver: every request answered, waiting for answer() or
  // release(), or held by its transfer class. False on time-out.
  bool settle();
  // The same, but also settled while the callback being delivered sleeps (asleep() of the
  // delivery thread, polled): for a caller that moves a driven clock on after it.
  bool settle(const std::function<bool(std::thread::id)>& asleep,
              std::chrono::milliseconds limit = kPatience);
  // The request `index`, waiting until it has arrived; nothing on time-out.
  std::optional<RecordedRequest> wait_for_request(size_t index);

  std::vector<RecordedRequest> requests() const;
  // Each request as "METHOD target", in arrival order: what a test compares with a list.
  std::vector<std::string> targets() const;
  // The requests waiting for the test: without an answer, or held by it (not those that only
  // their transfer class holds).
  std::vector<size_t> waiting() const;
  // Whether request `index` has arrived and not yet had its final call: waiting for the test,
  // or on its way (blocks being delivered, or held by its transfer class).
  bool is_open(size_t index) const;
  std::optional<std::string> authorization() const;

  using INetworking::fetch;
  using INetworking::send;
  std::string set_authorization(const std::string& value) override;
  void send(const ApiRequest& request, ApiCallback callback, void* context,
            CancelSignalRef cancel) override;
  void fetch(const std::string& url, const NameValueList& headers, ApiCallback callback,
             void* context, CancelSignalRef cancel, TransferClassRef transfer_class) override;
  void cancel_all() override;
  // Scripted answers travel over no connection: there is nothing to open or to drop.
  void open_spare_connection(const std::string&) override {}
  void drop_connections() override {}

 private:
  struct Script {
    std::string method;
    std::string target_prefix;
    ScriptedAnswer answer;
  };
  struct Exchange;
  struct Call;

  void open(RecordedRequest request, ApiCallback callback, void* context, CancelSignalRef cancel);
  std::optional<ScriptedAnswer> take_script(const RecordedRequest& request);
  static void give_answer(Exchange& exchange, ScriptedAnswer answer);
  // The first request, in arrival order, that `wanted` holds for and no thread delivers now.
  std::shared_ptr<Exchange> first_free(bool (ScriptedNetwork::*wanted)(const Exchange&)
                                           const) const;
  bool is_ready(const Exchange& exchange) const;
  bool is_cancelled(const Exchange& exchange) const;
  bool waits_for_test(const Exchange& exchange) const;
  bool delivering() const;
  Call next_call(Exchange& exchange) const;
  void deliver(std::unique_lock<std::mutex>& hold, std::shared_ptr<Exchange> exchange, bool& busy);
  void run();
  void end_cancelled_beside_stuck_callback();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> authorization_;
  std::deque<Script> scripts_;
  std::vector<RecordedRequest> log_;
  std::vector<std::shared_ptr<Exchange>> open_;  // in arrival order
  bool delivering_ = false;                      // the delivery thread is inside a callback
  std::chrono::steady_clock::time_point delivering_since_;
  bool ending_cancelled_ = false;  // the second thread is inside a callback
  bool cancelled_all_ = false;
  bool stopping_ = false;
  // Last: started once everything above exists.
  std::thread thread_;
  std::thread cancelled_thread_;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_SCRIPTED_NETWORK_H
