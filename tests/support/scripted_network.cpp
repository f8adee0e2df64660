// ScriptedNetwork (see scripted_network.h). The callers' threads record requests and hand them
// to the delivery thread, which makes one call at a time with mutex_ released; a second thread
// ends cancelled requests while a callback is stuck.
#include "support/scripted_network.h"

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

#include "net/api_request.h"
#include "net/transport_code.h"
#include "os/clock.h"

namespace crateway::testing {
namespace {

// Plays the service behind send() and fetch(): a request is logged and queued on arrival, takes
// its answer from a script or from the test, and has its callback called block by block until a
// final call removes it. mutex_ guards the queue, the log and the scripts, while both threads and
// the waiting tests sleep on changed_. is_ready() decides whether an exchange can move,
// next_call() works out its next call and deliver() makes it. Cancellation overrides holds and
// missing answers, so an open request can be ended at any stage.
bool is_success(int32_t status) {
  return status >= 200 && status <= 299;
}

// HTTP statuses start at 100, so whatever lies below, zero and negatives included, counts as a
// transport code.
bool is_transport_code(int32_t status) {
  return status < 100;
}

// Blocks of 2 and 3 bytes give 5, the announced length unless the test sets another.
int32_t body_length(const ScriptedAnswer& answer) {
  size_t length = 0;
  for (const std::string& block : answer.blocks) {
    length += block.size();
  }
  return static_cast<int32_t>(length);
}

const NameValueList& no_headers() {
  // Static, so the pointer each Call starts with stays good and deliver() can dereference it
  // without a check.
  static const NameValueList empty;
  return empty;
}

}  // namespace

ScriptedAnswer ScriptedAnswer::ok(const std::string& body, NameValueList headers) {
  ScriptedAnswer answer;
  // An empty body becomes no block at all, so the final call comes without a progress call before
  // it.
  if (!body.empty()) {
    answer.blocks.push_back(body);
  }
  answer.headers = std::move(headers);
  return answer;
}

ScriptedAnswer ScriptedAnswer::stream(std::vector<std::string> blocks) {
  ScriptedAnswer answer;
  answer.blocks = std::move(blocks);
  return answer;
}

ScriptedAnswer ScriptedAnswer::http(int32_t status) {
  ScriptedAnswer answer;
  answer.status = status;
  return answer;
}

ScriptedAnswer ScriptedAnswer::transport(int32_t code) {
  // The code shares the status field with HTTP statuses; next_call() tells them apart by value.
  return http(code);
}

ScriptedAnswer ScriptedAnswer::with_announced(int32_t length) && {
  announced = length;
  return std::move(*this);
}

ScriptedAnswer ScriptedAnswer::held(size_t before_block) && {
  // With two blocks, 0 holds before the first call, 1 between the blocks and 2 before the final
  // call; a larger number never holds.
  hold_before_block = before_block;
  return std::move(*this);
}

ScriptedAnswer ScriptedAnswer::trickled() && {
  // The first block goes out unasked. With two blocks, one release lets the second go and another
  // the final call.
  hold_after_each_block = true;
  return std::move(*this);
}

// One request from its arrival to its last call.
struct ScriptedNetwork::Exchange {
  // The position in log_, by which tests address the request; it stays the same while open_
  // shrinks.
  size_t index = 0;
  // A fetch gets each block by itself, a send the whole body so far.
  bool streamed = false;
  ApiCallback callback = nullptr;
  void* context = nullptr;
  CancelSignalRef cancel;
  TransferClassRef transfer_class;       // a fetch's, whose hold stops its delivery
  std::optional<ScriptedAnswer> answer;  // guarded by mutex_
  bool held = false;                     // guarded by mutex_
  bool signalled = false;                // guarded by mutex_: its cancel signal was raised
  bool in_delivery = false;              // guarded by mutex_: a thread is inside its callback
  // The delivery so far, kept by the delivery thread.
  size_t next_block = 0;
  std::string body;  // a send's body so far, zero-terminated as the layer hands it over
  int32_t received = 0;
  // Last, so that they go first: the signal and the arbiter no longer wake an exchange on its
  // way out.
  std::optional<net::LinkArbiter::Watch> class_watch;
  std::optional<CancelSignal::Watch> watch;
};

// The next call of an exchange, worked out under mutex_ and made without it.
struct ScriptedNetwork::Call {
  // Points into the exchange's answer or body. Neither changes while in_delivery is set, so it
  // stays good for the callback without the lock.
  const char* data = nullptr;
  int32_t length = 0;
  int32_t status = 0;
  int32_t announced = 0;
  int32_t received = 0;
  const NameValueList* headers = &no_headers();
  int32_t answer_status = 0;  // the 2xx status as scripted, in the calls of a 2xx answer
  bool final = false;
};

// The threads start at once, so the members they use must be initialised before them.
ScriptedNetwork::ScriptedNetwork()
    : thread_([this] { run(); }),
      cancelled_thread_([this] { end_cancelled_beside_stuck_callback(); }) {}

ScriptedNetwork::~ScriptedNetwork() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Both threads leave only when open_ is empty; cancelling makes the remaining exchanges ready
    // so that they can be ended. The joins therefore wait for those callbacks to return.
    cancelled_all_ = true;
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  cancelled_thread_.join();
}

void ScriptedNetwork::script(const std::string& method, const std::string& target_prefix,
                             ScriptedAnswer answer) {
  const std::lock_guard<std::mutex> hold(mutex_);
  // Only open() looks at scripts, so one added after its request arrived does not answer it.
  scripts_.push_back(Script{method, target_prefix, std::move(answer)});
}

void ScriptedNetwork::answer(size_t index, ScriptedAnswer answer) {
  if (!answer_if_open(index, std::move(answer))) {
    ADD_FAILURE() << "request " << index << " is not waiting for an answer";
  }
}

void ScriptedNetwork::release(size_t index) {
  if (!release_if_open(index)) {
    ADD_FAILURE() << "request " << index << " is not held";
  }
}

bool ScriptedNetwork::answer_if_open(size_t index, ScriptedAnswer answer) {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto open = std::find_if(open_.begin(), open_.end(), [index](const auto& exchange) {
      return exchange->index == index;
    });
    // A second answer is refused even before delivery ends, since a running callback may be
    // reading the first one.
    if (open == open_.end() || (*open)->answer) {
      return false;
    }
    give_answer(**open, std::move(answer));
  }
  changed_.notify_all();
  return true;
}

bool ScriptedNetwork::release_if_open(size_t index) {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto open = std::find_if(open_.begin(), open_.end(), [index](const auto& exchange) {
      return exchange->index == index;
    });
    // A hold counts only once reached: releasing before the block ahead of it has been delivered
    // returns false and changes nothing.
    if (open == open_.end() || !(*open)->held) {
      return false;
    }
    (*open)->held = false;
  }
  changed_.notify_all();
  return true;
}

// Requests waiting for an answer, a release or their transfer class do not count as unsettled.
// Called from inside a callback it can only time out, as that delivery is still running.
bool ScriptedNetwork::settle() {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, kPatience, [this] {
    return !delivering() && first_free(&ScriptedNetwork::is_ready) == nullptr;
  });
}

// asleep is called with mutex_ held, so it must not call back into this network.
bool ScriptedNetwork::settle(const std::function<bool(std::thread::id)>& asleep,
                             std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    if (!delivering() && first_free(&ScriptedNetwork::is_ready) == nullptr) {
      return true;
    }
    // A callback asleep on a driven clock cannot return until the test moves time on, so waiting
    // longer would gain nothing.
    if (delivering_ && !ending_cancelled_ && asleep(thread_.get_id())) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // Falling asleep inside a callback does not notify changed_, hence the look every millisecond.
    changed_.wait_for(hold, std::chrono::milliseconds(1));
  }
}

std::optional<RecordedRequest> ScriptedNetwork::wait_for_request(size_t index) {
  std::unique_lock<std::mutex> hold(mutex_);
  // Indices start at 0, so index 2 needs three requests to have arrived.
  if (!changed_.wait_for(hold, kPatience, [this, index] { return log_.size() > index; })) {
    return std::nullopt;
  }
  return log_[index];
}

std::vector<RecordedRequest> ScriptedNetwork::requests() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return log_;
}

std::vector<std::string> ScriptedNetwork::targets() const {
  std::vector<std::string> list;
  for (const RecordedRequest& request : requests()) {
    list.push_back(request.method + " " + request.target);
  }
  return list;
}

std::vector<size_t> ScriptedNetwork::waiting() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  std::vector<size_t> indices;
  for (const auto& exchange : open_) {
    if (waits_for_test(*exchange)) {
      indices.push_back(exchange->index);
    }
  }
  return indices;
}

bool ScriptedNetwork::is_open(size_t index) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return std::any_of(open_.begin(), open_.end(),
                     [index](const auto& exchange) { return exchange->index == index; });
}

std::optional<std::string> ScriptedNetwork::authorization() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return authorization_;
}

std::string ScriptedNetwork::set_authorization(const std::string& value) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (value.empty()) {
    // Requests already logged keep the value they arrived with.
    authorization_.reset();  // as the live layer: no header at all
  } else {
    authorization_ = value;
  }
  return value;
}

void ScriptedNetwork::send(const ApiRequest& request, ApiCallback callback, void* context,
                           CancelSignalRef cancel) {
  // Without a callback there is nobody to answer, so the request is not even logged.
  if (callback == nullptr) {
    return;
  }
  RecordedRequest recorded;
  const char* method = api_method_name(request.method());
  // A std::string cannot be assigned from a null pointer, so a null name is logged as empty.
  recorded.method = method != nullptr ? method : "";
  recorded.target = request.path();
  recorded.parameters = request.parameters();
  recorded.headers = request.headers();
  recorded.body = request.body();
  open(std::move(recorded), callback, context, std::move(cancel));
}

void ScriptedNetwork::fetch(const std::string& url, const NameValueList& headers,
                            ApiCallback callback, void* context, CancelSignalRef cancel,
                            TransferClassRef transfer_class) {
  if (callback == nullptr) {
    return;
  }
  RecordedRequest recorded;
  recorded.fetch = true;
  recorded.method = "GET";
  recorded.target = url;
  recorded.headers = headers;
  recorded.transfer_class = std::move(transfer_class);
  open(std::move(recorded), callback, context, std::move(cancel));
}

void ScriptedNetwork::cancel_all() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Stays set, so requests opened later are cancelled too. The callbacks come later on the
    // network's threads; settle() waits for them.
    cancelled_all_ = true;
  }
  changed_.notify_all();
}

void ScriptedNetwork::open(RecordedRequest request, ApiCallback callback, void* context,
                           CancelSignalRef cancel) {
  auto exchange = std::make_shared<Exchange>();
  exchange->streamed = request.fetch;
  exchange->callback = callback;
  exchange->context = context;
  exchange->cancel = std::move(cancel);
  exchange->transfer_class = request.transfer_class;
  if (exchange->transfer_class) {
    // Runs under the arbiter's lock, which is never taken under mutex_ (held() reads atomics).
    exchange->class_watch.emplace(exchange->transfer_class->arbiter().watch([this] {
      {
        // Taken for a moment: a delivery thread between its look and its wait still hears it.
        const std::lock_guard<std::mutex> hold(mutex_);
      }
      changed_.notify_all();
    }));
  }
  if (exchange->cancel) {
    // Runs under the signal's lock, at once when the signal is raised already: hence before
    // mutex_ is taken here.
    Exchange* watched = exchange.get();
    // The raw pointer is enough because the watch is a member of the exchange and goes with it; a
    // shared_ptr captured here would keep the exchange alive through itself.
    exchange->watch.emplace(exchange->cancel->watch([this, watched] {
      {
        const std::lock_guard<std::mutex> hold(mutex_);
        watched->signalled = true;
      }
      changed_.notify_all();
    }));
  }
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    request.authorization = authorization_;
    // Index, log entry and queue entry are made under one lock, so the index matches the log
    // position and open_ keeps the order of arrival.
    exchange->index = log_.size();
    // Looks at request before it is moved into the log.
    if (std::optional<ScriptedAnswer> answer = take_script(request)) {
      give_answer(*exchange, std::move(*answer));
    }
    log_.push_back(std::move(request));
    open_.push_back(std::move(exchange));
  }
  changed_.notify_all();
}

// The first match in the order added wins and is used up, so two equal scripts answer two requests
// in turn. The prefix /me also matches /me/tracks, so a longer prefix must be added first.
std::optional<ScriptedAnswer> ScriptedNetwork::take_script(const RecordedRequest& request) {
  const auto script = std::find_if(scripts_.begin(), scripts_.end(), [&](const Script& entry) {
    return entry.method == request.method && request.target.rfind(entry.target_prefix, 0) == 0;
  });
  if (script == scripts_.end()) {
    return std::nullopt;
  }
  ScriptedAnswer answer = std::move(script->answer);
  scripts_.erase(script);
  return answer;
}

void ScriptedNetwork::give_answer(Exchange& exchange, ScriptedAnswer answer) {
  // Read before the answer is moved away. An answer without a hold compares unequal to 0 and
  // starts free.
  exchange.held = answer.hold_before_block == size_t{0};
  exchange.answer = std::move(answer);
}

bool ScriptedNetwork::is_ready(const Exchange& exchange) const {
  // Asked anew at each look, not stored; the class watch set in open() wakes the threads to look
  // again.
  const bool class_held = exchange.transfer_class && exchange.transfer_class->held();
  return is_cancelled(exchange) || (exchange.answer && !exchange.held && !class_held);
}

bool ScriptedNetwork::is_cancelled(const Exchange& exchange) const {
  return cancelled_all_ || exchange.signalled;
}

bool ScriptedNetwork::delivering() const {
  return delivering_ || ending_cancelled_;
}

bool ScriptedNetwork::waits_for_test(const Exchange& exchange) const {
  // A request stopped only by its transfer class is left out, since neither answer() nor release()
  // would move it.
  return !is_cancelled(exchange) && (!exchange.answer || exchange.held);
}

std::shared_ptr<ScriptedNetwork::Exchange> ScriptedNetwork::first_free(
    bool (ScriptedNetwork::*wanted)(const Exchange&) const) const {
  for (const auto& exchange : open_) {
    // Skipping exchanges in delivery keeps the two threads out of the same callback. The search
    // follows arrival, so an earlier request that stays ready gets all its calls first.
    if (!exchange->in_delivery && (this->*wanted)(*exchange)) {
      return exchange;
    }
  }
  return nullptr;
}

// Advances the exchange, so call it once per call made, with mutex_ held. For a 200 with blocks
// "ab" and "cde", a send gets "ab", then "abcde", then a final "abcde"; a fetch gets "ab", then
// "cde", then a final call with null data and length 5.
ScriptedNetwork::Call ScriptedNetwork::next_call(Exchange& exchange) const {
  Call call;
  call.received = exchange.received;
  if (cancelled_all_ || exchange.signalled) {
    call.status = kTransportCanceled;
    // A block already delivered proves there is an answer to dereference; cancelled before that,
    // the request announces 0.
    call.announced = exchange.next_block > 0
                         ? exchange.answer->announced.value_or(body_length(*exchange.answer))
                         : 0;
    call.final = true;
    return call;
  }
  const ScriptedAnswer& answer = *exchange.answer;
  if (!is_success(answer.status) && !is_transport_code(answer.status)) {
    // An HTTP failure: the layer drops its body and headers.
    call.status = answer.status;
    call.received = 0;
    call.final = true;
    return call;
  }
  call.announced = answer.announced.value_or(body_length(answer));
  if (exchange.next_block < answer.blocks.size()) {
    const std::string& block = answer.blocks[exchange.next_block++];
    exchange.received += static_cast<int32_t>(block.size());
    call.received = exchange.received;
    call.status = kTransportProgress;
    call.headers = &answer.headers;
    // A transport answer may carry blocks too; with no 2xx status to report, its progress calls
    // say 0.
    call.answer_status = is_success(answer.status) ? answer.status : 0;
    if (exchange.streamed) {
      call.data = block.data();
      call.length = static_cast<int32_t>(block.size());
    } else {
      // Appending may move the buffer, so the pointer a callback got is good only until the next
      // call.
      exchange.body += block;
      call.data = exchange.body.c_str();
      call.length = static_cast<int32_t>(exchange.body.size());
    }
    return call;
  }
  call.final = true;
  // Tested after the blocks, so a transport answer delivers its blocks before the code ends it.
  if (is_transport_code(answer.status)) {
    call.status = answer.status;
    return call;
  }
  // All blocks have gone out by now; this status replaces the 200 that would have ended the
  // answer.
  if (answer.breaks_off) {
    call.status = *answer.breaks_off;
    return call;
  }
  // Any 2xx ends as 200; a scripted 204 shows only in answer_status.
  call.status = 200;
  call.headers = &answer.headers;
  call.answer_status = answer.status;
  if (exchange.streamed) {
    // The blocks went out one by one, so data stays null and the length is their total.
    call.length = exchange.received;
  } else {
    call.data = exchange.body.c_str();
    call.length = static_cast<int32_t>(exchange.body.size());
  }
  return call;
}

void ScriptedNetwork::run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    std::shared_ptr<Exchange> exchange;
    // A callback may have slept on a driven clock; waiting here is not being awake for it.
    os::clock().waiting_for_others();
    changed_.wait(hold, [&] {
      exchange = first_free(&ScriptedNetwork::is_ready);
      // stopping_ alone does not end the thread: open requests get their final call first.
      return exchange != nullptr || (stopping_ && open_.empty());
    });
    if (exchange == nullptr) {
      return;
    }
    // Set under the same hold in which deliver() raises delivering_, so the other thread never
    // times a new callback from an old start.
    delivering_since_ = std::chrono::steady_clock::now();
    deliver(hold, std::move(exchange), delivering_);
  }
}

void ScriptedNetwork::end_cancelled_beside_stuck_callback() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    os::clock().waiting_for_others();
    if (stopping_ && open_.empty()) {
      return;
    }
    const auto stuck_at = delivering_since_ + kStuck;
    if (delivering_ && std::chrono::steady_clock::now() >= stuck_at) {
      // Takes only cancelled exchanges; ordinary answers stay with the delivery thread, however
      // long its callback takes.
      if (std::shared_ptr<Exchange> exchange = first_free(&ScriptedNetwork::is_cancelled)) {
        deliver(hold, std::move(exchange), ending_cancelled_);
        // Looks again at once, as more cancelled requests may be waiting behind the same callback.
        continue;
      }
      changed_.wait(hold);  // until a request is cancelled or the callback returns
    } else if (delivering_) {
      changed_.wait_until(hold, stuck_at);
    } else {
      changed_.wait(hold);
    }
  }
}

// Entered and left with mutex_ held, but the callback runs without it and may open, answer or
// cancel requests here. busy is the calling thread's own flag, which settle() reads through
// delivering().
void ScriptedNetwork::deliver(std::unique_lock<std::mutex>& hold,
                              std::shared_ptr<Exchange> exchange, bool& busy) {
  const Call call = next_call(*exchange);
  busy = true;
  exchange->in_delivery = true;
  hold.unlock();
  changed_.notify_all();  // the other thread times how long this callback runs
  const ApiResponse response{call.data,     call.length,   call.status,       call.announced,
                             call.received, *call.headers, call.answer_status};
  // Returning false ends the request with no further call, even if blocks remain.
  const bool go_on = exchange->callback(exchange->context, response);
  hold.lock();
  busy = false;
  exchange->in_delivery = false;
  if (call.final || !go_on) {
    // Searched for only now, because open_ may have changed while the lock was released.
    open_.erase(std::find(open_.begin(), open_.end(), exchange));
    // Its watch takes the signal's lock as it goes, which must never happen under mutex_.
    hold.unlock();
    // The last owner: both callers moved their pointer in and open_ has just dropped its own.
    exchange.reset();
    hold.lock();
  } else if (exchange->answer->hold_before_block == exchange->next_block ||
             exchange->answer->hold_after_each_block) {
    // With held(1), the first block leaves next_block at 1, so the exchange stops here until it is
    // released or cancelled.
    exchange->held = true;
  }
  changed_.notify_all();
}

}  // namespace crateway::testing
