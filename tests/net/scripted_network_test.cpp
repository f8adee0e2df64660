// The scripted request layer that the login, catalogue and store tests stand on: it must answer
// as the live layer does (the calls of every answer kind, the thread they come on, the stop and
// the cancellations), or those tests would prove nothing about the real path.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/api_request.h"
#include "net/transport_code.h"
#include "support/scripted_network.h"

namespace crateway::testing {
namespace {

// Holds owned copies of an ApiResponse's fields, so a test can compare them after the callback has
// returned. progress() and final_call() fill it by position: the three int32_t fields after length
// could be swapped without a compile error, so keep their order in step with both.
struct Call {
  std::optional<std::string> data;  // nothing for null data
  bool zero_terminated = false;
  int32_t length = 0;
  int32_t status = 0;
  int32_t announced = 0;
  int32_t received = 0;
  NameValueList headers;

  // Leaves zero_terminated out: the builders below set it to true for fetched blocks as well,
  // while the protocol test demands the terminator for sends alone and checks it separately.
  bool operator==(const Call& other) const {
    return data == other.data && length == other.length && status == other.status &&
           announced == other.announced && received == other.received && headers == other.headers;
  }
};

// GoogleTest finds this by argument-dependent lookup and uses it for the elements of a vector too,
// so a failed comparison shows the fields of each call.
void PrintTo(const Call& call, std::ostream* out) {
  *out << "{status " << call.status << ", data " << (call.data ? "\"" + *call.data + "\"" : "null")
       << ", length " << call.length << ", announced " << call.announced << ", received "
       << call.received << ", " << call.headers.size() << " headers}";
}

// The callback end of a request: every call it gets, and the threads they came on.
class CallLog {
 public:
  // Calls count from 1. The default 0 stops nothing, because the list already holds at least one
  // call when the count is compared.
  explicit CallLog(int stop_at_call = 0) : stop_at_call_(stop_at_call) {}

  // A plain function pointer with a context, so it is static and gets its log through `context`;
  // the log has to outlive the request.
  static bool record(void* context, const ApiResponse& response) {
    auto& self = *static_cast<CallLog*>(context);
    Call call;
    // Null data leaves the optional empty, which keeps "no body" apart from an empty body: a 404
    // expects nullopt, an empty 200 expects "".
    if (response.data != nullptr) {
      call.data = std::string(response.data, static_cast<size_t>(response.length));
      // Reads the byte just past the body, so data that isn't null needs length + 1 readable
      // bytes, for fetched blocks as well.
      call.zero_terminated = response.data[response.length] == '\0';
    }
    call.length = response.length;
    call.status = response.status;
    call.announced = response.announced;
    call.received = response.received;
    call.headers = response.headers;
    // The call was built on the stack without the lock; the mutex guards just the two vectors,
    // which the test thread may read while answers come in on another thread.
    const std::lock_guard<std::mutex> hold(self.mutex_);
    self.calls_.push_back(std::move(call));
    self.threads_.push_back(std::this_thread::get_id());
    // Returning false asks the layer to stop the request. With stop_at_call 1, the first call is
    // still recorded and then returns false.
    return static_cast<int>(self.calls_.size()) != self.stop_at_call_;
  }

  // Returns a copy made under the lock, so the result stays valid and unchanged if more calls
  // arrive.
  std::vector<Call> calls() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> threads() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return threads_;
  }

 private:
  const int stop_at_call_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::thread::id> threads_;
};

// Must stay above kProtocolCases, whose entries copy it during start-up: globals of one file are
// initialised in the order of their definition.
const NameValueList kHeaders = {{"X-Cw-Auth", "Bearer next"}, {"Content-Type", "text/plain"}};

// `length` is the size of this call's data, while `received` counts the whole body so far. For the
// fetched blocks "ab" and "cde" the second call has length 3 and received 5.
Call progress(const std::string& data, int32_t announced, int32_t received,
              const NameValueList& headers = kHeaders) {
  return {data, true, static_cast<int32_t>(data.size()), 7, announced, received, headers};
}

// `length` is passed separately because it can't be derived from the data: a successful fetch ends
// with null data and the total as its length, 5 after "ab" and "cde". Headers default to none, as
// the failure cases expect.
Call final_call(std::optional<std::string> data, int32_t length, int32_t status, int32_t announced,
                int32_t received, const NameValueList& headers = {}) {
  return {std::move(data), true, length, status, announced, received, headers};
}

// One scripted answer and the exact calls, in order, that the callback should get for it, through
// fetch() or send().
struct ProtocolCase {
  const char* name;
  bool fetch;
  ScriptedAnswer answer;
  std::vector<Call> calls;
};

// Without it GoogleTest would print the parameter as raw bytes.
void PrintTo(const ProtocolCase& test, std::ostream* out) {
  *out << test.name;
}

// Sets the headers whatever the status, so a 404 can be scripted with headers and the case can
// show that they don't reach the callback.
ScriptedAnswer with_headers(ScriptedAnswer answer) {
  answer.headers = kHeaders;
  return answer;
}

// Announces more than the blocks deliver and then replaces the status, so the blocks arrive first
// and the failure comes in the final call. For {"ab"} and 9 that is a progress call with 2 of 9
// received, then a socket error still carrying 9 and 2.
ScriptedAnswer broken_off(std::vector<std::string> blocks, int32_t announced) {
  ScriptedAnswer answer = ScriptedAnswer::stream(std::move(blocks)).with_announced(announced);
  answer.status = kTransportSocketError;
  return answer;
}

// The cases show where send and fetch differ. A send passes the body so far with each block ("ab",
// then "abcd") and the whole body again at the end; a fetch passes each block alone and ends with
// null data. Without with_announced the announced size is the sum of the blocks, and an empty body
// gets no progress call.
const ProtocolCase kProtocolCases[] = {
    {"SendBodyInOneBlock",
     false,
     ScriptedAnswer::ok("abc", kHeaders),
     {progress("abc", 3, 3), final_call("abc", 3, 200, 3, 3, kHeaders)}},
    {"SendBodySoFarWithEveryBlock",
     false,
     with_headers(ScriptedAnswer::stream({"ab", "cd"})),
     {progress("ab", 4, 2), progress("abcd", 4, 4), final_call("abcd", 4, 200, 4, 4, kHeaders)}},
    {"SendEmptyBody", false, ScriptedAnswer::ok(""), {final_call("", 0, 200, 0, 0)}},
    {"AnySuccessIs200", false, ScriptedAnswer::http(201), {final_call("", 0, 200, 0, 0)}},
    {"HttpFailureWithoutBodyOrHeaders",
     false,
     with_headers(ScriptedAnswer::http(404)),
     {final_call(std::nullopt, 0, 404, 0, 0)}},
    {"TransportFailure",
     false,
     ScriptedAnswer::transport(kTransportSocketError),
     {final_call(std::nullopt, 0, kTransportSocketError, 0, 0)}},
    {"FetchBlockByBlockThenTheTotal",
     true,
     with_headers(ScriptedAnswer::stream({"ab", "cde"}).with_announced(9)),
     {progress("ab", 9, 2), progress("cde", 9, 5),
      final_call(std::nullopt, 5, 200, 9, 5, kHeaders)}},
    {"FetchBrokenOffAfterABlock",
     true,
     with_headers(broken_off({"ab"}, 9)),
     {progress("ab", 9, 2), final_call(std::nullopt, 0, kTransportSocketError, 9, 2)}},
};

class ScriptedProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ScriptedProtocol, CallsAreThoseOfTheLiveLayer) {
  const ProtocolCase& test = GetParam();
  CallLog log;
  ScriptedNetwork network;
  // The script says "/thing" and the request asks for "/thing/": targets match by prefix.
  network.script("GET", test.fetch ? "https://cdn.test/" : "/thing", test.answer);
  if (test.fetch) {
    network.fetch("https://cdn.test/audio", &CallLog::record, &log);
  } else {
    network.send(ApiRequest("/thing/"), &CallLog::record, &log);
  }
  // The answers come on another thread, so the log is complete only once the network has settled.
  ASSERT_TRUE(network.settle());
  const std::vector<Call> calls = log.calls();
  EXPECT_EQ(calls, test.calls);
  for (const Call& call : calls) {
    if (call.data && !test.fetch) {
      EXPECT_TRUE(call.zero_terminated);
    }
  }
  for (const std::thread::id thread : log.threads()) {
    // The callbacks must not run on the thread that called send() or fetch(), or code that locks
    // around a send would behave differently in the tests.
    EXPECT_NE(thread, std::this_thread::get_id());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ScriptedProtocol, ::testing::ValuesIn(kProtocolCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedNetwork, ScriptsAreTakenInOrderByMethodAndTargetPrefix) {
  CallLog first;
  CallLog second;
  CallLog posted;
  CallLog unscripted;
  ScriptedNetwork network;
  network.script("POST", "/auth/", ScriptedAnswer::ok("posted"));
  network.script("GET", "/my/", ScriptedAnswer::ok("first"));
  // Same method and prefix as the script before it. Each script serves one request, so the account
  // request takes "first" and the playlists request "second".
  network.script("GET", "/my/", ScriptedAnswer::ok("second"));
  network.send(ApiRequest("/my/account/"), &CallLog::record, &first);
  network.send(ApiRequest("/my/playlists/"), &CallLog::record, &second);
  ApiRequest post("/auth/o/token/");
  post.set_method(kApiPost);
  network.send(post, &CallLog::record, &posted);
  network.send(ApiRequest("/auth/o/token/"), &CallLog::record, &unscripted);
  ASSERT_TRUE(network.settle());
  EXPECT_EQ(first.calls().back().data, "first");
  EXPECT_EQ(second.calls().back().data, "second");
  EXPECT_EQ(posted.calls().back().data, "posted");
  // A GET of the token path matches no script: it waits for the test.
  EXPECT_TRUE(unscripted.calls().empty());
  // Requests are numbered from 0 in the order they were sent: account 0, playlists 1, the POST 2,
  // and this GET 3.
  EXPECT_EQ(network.waiting(), std::vector<size_t>{3});
  network.answer(3, ScriptedAnswer::http(405));
  ASSERT_TRUE(network.settle());
  EXPECT_EQ(unscripted.calls().back().status, 405);
  EXPECT_TRUE(network.waiting().empty());
}

TEST(ScriptedNetwork, RecordsEachRequestAsHandedOverWithTheAuthorizationOfThatMoment) {
  // Neither request has a script, so both are still open when the test ends; the log is declared
  // first to outlive the network.
  CallLog log;
  ScriptedNetwork network;
  ApiRequest request("/catalog/search/");
  request.add_parameter("q", "deep house");
  request.add_parameter("per_page", "2");
  request.add_header("X-Deck", "A");
  request.add_header("X-Deck", "B");
  // No method is set on this request, yet it is recorded as POST below: giving it a body is what
  // changes it.
  request.set_body(std::string(R"({"a":1})"));
  network.send(request, &CallLog::record, &log);
  EXPECT_EQ(network.set_authorization("Bearer one"), "Bearer one");
  network.fetch("https://cdn.test/audio/1", &CallLog::record, &log);
  network.set_authorization("Bearer two");

  // Read without settle(), since a request is recorded as it is handed over and not when it is
  // answered.
  const std::vector<RecordedRequest> requests = network.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].fetch);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/catalog/search/");
  EXPECT_EQ(requests[0].parameters, (NameValueList{{"q", "deep house"}, {"per_page", "2"}}));
  EXPECT_EQ(requests[0].headers, (NameValueList{{"X-Deck", "A"}, {"X-Deck", "B"}}));
  EXPECT_EQ(requests[0].body, std::string(R"({"a":1})"));
  EXPECT_EQ(requests[0].authorization, std::nullopt);
  EXPECT_TRUE(requests[1].fetch);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "https://cdn.test/audio/1");
  // Keeps the value in force at the fetch, although "Bearer two" replaced it afterwards.
  EXPECT_EQ(requests[1].authorization, std::string("Bearer one"));
  EXPECT_EQ(network.authorization(), std::string("Bearer two"));
}

TEST(ScriptedNetwork, HeldAnswerGoesOnWhereItWasHeldOnceReleased) {
  CallLog fetched;
  CallLog late;
  ScriptedNetwork network;
  // Blocks count from 0, so holding before block 1 lets "ab" through and keeps "cd" and "ef" back.
  network.script("GET", "https://cdn.test/",
                 ScriptedAnswer::stream({"ab", "cd", "ef"}).held(/*before_block=*/1));
  network.script("GET", "/late", ScriptedAnswer::ok("late").held());
  network.fetch("https://cdn.test/audio", &CallLog::record, &fetched);
  network.send(ApiRequest("/late"), &CallLog::record, &late);
  ASSERT_TRUE(network.settle());
  EXPECT_EQ(fetched.calls(), (std::vector<Call>{progress("ab", 6, 2, {})}));
  EXPECT_TRUE(late.calls().empty());
  EXPECT_EQ(network.waiting(), (std::vector<size_t>{0, 1}));

  // Released by request number and out of order, to show that one release leaves the other held
  // answer where it was.
  network.release(1);
  ASSERT_TRUE(network.settle());
  EXPECT_EQ(late.calls().back().data, "late");
  EXPECT_EQ(fetched.calls().size(), 1u);
  network.release(0);
  ASSERT_TRUE(network.settle());
  // Three progress calls and the final one; "ab" is not delivered a second time.
  EXPECT_EQ(fetched.calls().size(), 4u);
  EXPECT_EQ(fetched.calls().back(), final_call(std::nullopt, 6, 200, 6, 6));
}

TEST(ScriptedNetwork, CallbackThatStopsTheRequestGetsNoFurtherCall) {
  CallLog log(/*stop_at_call=*/1);
  ScriptedNetwork network;
  network.script("GET", "https://cdn.test/", ScriptedAnswer::stream({"ab", "cd"}));
  network.fetch("https://cdn.test/audio", &CallLog::record, &log);
  ASSERT_TRUE(network.settle());
  // Not even a final call follows the stop, so code that stops a request has to clean up in that
  // same call.
  EXPECT_EQ(log.calls().size(), 1u);
  EXPECT_TRUE(network.waiting().empty());
}

// A callback that sends from inside its call, as a token answer sends the account request.
struct Chain {
  ScriptedNetwork* network = nullptr;
  CallLog second;
  bool returned = false;
  bool second_came_before_return = false;

  static bool first_answer(void* context, const ApiResponse& response) {
    auto& chain = *static_cast<Chain*>(context);
    // The body "1" brings a progress call before the final one; skipping it makes sure the second
    // request is sent once.
    if (response.status == kTransportProgress) {
      return true;
    }
    chain.network->send(ApiRequest("/second"), &CallLog::record, &chain.second);
    // Looked at while still inside the first callback: a layer that answered within send() would
    // already have filled the log.
    chain.second_came_before_return = !chain.second.calls().empty();
    chain.returned = true;
    return true;
  }
};

TEST(ScriptedNetwork, RequestSentFromACallbackIsAnsweredAfterThatCallbackReturns) {
  Chain chain;
  ScriptedNetwork network;
  network.script("GET", "/first", ScriptedAnswer::ok("1"));
  network.script("GET", "/second", ScriptedAnswer::ok("2"));
  chain.network = &network;
  network.send(ApiRequest("/first"), &Chain::first_answer, &chain);
  ASSERT_TRUE(network.settle());
  EXPECT_TRUE(chain.returned);
  EXPECT_FALSE(chain.second_came_before_return);
  EXPECT_EQ(chain.second.calls().back().data, "2");
}

TEST(ScriptedNetwork, CancelAllEndsWaitingRequestsAndEveryLaterOneWithCanceled) {
  CallLog unanswered;
  CallLog halfway;
  CallLog later;
  ScriptedNetwork network;
  network.script("GET", "https://cdn.test/", ScriptedAnswer::stream({"ab", "cd"}).held(1));
  network.send(ApiRequest("/never"), &CallLog::record, &unanswered);
  network.fetch("https://cdn.test/audio", &CallLog::record, &halfway);
  // Settling first makes sure "ab" has been delivered, which fixes the 4 announced and 2 received
  // of the cancelled call below.
  ASSERT_TRUE(network.settle());
  network.cancel_all();
  // Scripted after the cancel to show that a matching script no longer helps: the request still
  // ends as canceled.
  network.script("GET", "/later", ScriptedAnswer::ok("too late"));
  network.send(ApiRequest("/later"), &CallLog::record, &later);
  ASSERT_TRUE(network.settle());
  EXPECT_EQ(unanswered.calls(),
            (std::vector<Call>{final_call(std::nullopt, 0, kTransportCanceled, 0, 0)}));
  EXPECT_EQ(halfway.calls().back(), final_call(std::nullopt, 0, kTransportCanceled, 4, 2));
  EXPECT_EQ(later.calls(),
            (std::vector<Call>{final_call(std::nullopt, 0, kTransportCanceled, 0, 0)}));
  EXPECT_TRUE(network.waiting().empty());
}

TEST(ScriptedNetwork, RaisedCancelSignalEndsOnlyTheRequestsGivenIt) {
  // Declared before the network, whose end answers what still waits.
  CallLog watched;
  CallLog other;
  CallLog after;
  ScriptedNetwork network;
  const auto load = std::make_shared<CancelSignal>();
  network.send(ApiRequest("/watched"), &CallLog::record, &watched, load);
  network.send(ApiRequest("/other"), &CallLog::record, &other);
  ASSERT_TRUE(network.settle());
  EXPECT_TRUE(watched.calls().empty());
  load->raise();
  // The signal is already raised here, so this request gets its one final call straight away as
  // canceled.
  network.send(ApiRequest("/after"), &CallLog::record, &after, load);
  ASSERT_TRUE(network.settle());
  EXPECT_EQ(watched.calls(),
            (std::vector<Call>{final_call(std::nullopt, 0, kTransportCanceled, 0, 0)}));
  EXPECT_EQ(after.calls().size(), 1u);
  EXPECT_EQ(after.calls()[0].status, kTransportCanceled);
  EXPECT_TRUE(other.calls().empty());
  // Only "/other" (1) still waits; "/watched" (0) and "/after" (2) have ended.
  EXPECT_EQ(network.waiting(), std::vector<size_t>{1});
}

// A callback that cancels another request and waits for its end, as a library stopped from
// inside an answer's handler joins a thread that waits for its cancelled post: the live pool
// delivers that end on another thread, and so must the scripted layer, or the test hangs.
struct StopFromCallback {
  std::shared_ptr<CancelSignal> post = std::make_shared<CancelSignal>();
  std::mutex mutex;
  std::condition_variable ended;
  bool post_ended = false;
  bool saw_end_while_waiting = false;

  static bool post_answer(void* context, const ApiResponse& response) {
    auto& self = *static_cast<StopFromCallback*>(context);
    {
      // The flag changes under the mutex that the waiting callback uses, so the wake-up can't fall
      // between its check and its wait.
      const std::lock_guard<std::mutex> hold(self.mutex);
      self.post_ended = response.status != kTransportProgress;
    }
    self.ended.notify_all();
    return true;
  }
  static bool stop_answer(void* context, const ApiResponse& response) {
    if (response.status == kTransportProgress) {
      return true;
    }
    auto& self = *static_cast<StopFromCallback*>(context);
    // Raised before the mutex is taken: post_answer needs that mutex to report the end.
    self.post->raise();
    std::unique_lock<std::mutex> hold(self.mutex);
    // The wait gives the mutex up while it sleeps, and the predicate also covers an end that came
    // before the wait began. After five seconds it returns false, so a missing end fails the test
    // instead of blocking it.
    self.saw_end_while_waiting =
        self.ended.wait_for(hold, std::chrono::seconds(5), [&self] { return self.post_ended; });
    return true;
  }
};

TEST(ScriptedNetwork, CallbackThatWaitsForTheEndOfARequestItCancelledGetsIt) {
  StopFromCallback host;
  ScriptedNetwork network;
  // Has no script, so it stays open until the other request's callback cancels it.
  network.send(ApiRequest("/events"), &StopFromCallback::post_answer, &host, host.post);
  network.script("GET", "/account", ScriptedAnswer::ok("{}"));
  network.send(ApiRequest("/account"), &StopFromCallback::stop_answer, &host);
  ASSERT_TRUE(network.settle());
  EXPECT_TRUE(host.saw_end_while_waiting);
}

TEST(ScriptedNetwork, NullCallbackSendsNothing) {
  ScriptedNetwork network;
  network.send(ApiRequest("/nothing"), nullptr, nullptr);
  network.fetch("https://cdn.test/audio", nullptr, nullptr);
  // A request without a callback isn't even recorded, so it takes no request number either.
  EXPECT_TRUE(network.requests().empty());
}

}  // namespace
}  // namespace crateway::testing
