// AnswerRecorder: the callback end of a request under test. It records every call the request
// layer makes, can stop the request at a chosen call, and lets the test wait until the request
// is over: its final call came, or the call at which the recorder stopped it, after which no
// further call may come. Calls arrive on the layer's delivery threads; every access is locked.
#ifndef CRATEWAY_TESTS_NET_ANSWER_RECORDER_H
#define CRATEWAY_TESTS_NET_ANSWER_RECORDER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/api_response.h"

namespace crateway::testing {

struct RecordedCall {
  std::optional<std::string> data;  // nothing when the call carried null data
  bool zero_terminated = false;     // data[length] was a zero byte
  int32_t length = 0;
  int32_t status = 0;
  int32_t announced = 0;
  int32_t received = 0;
  NameValueList headers;
  int32_t answer_status = 0;
};

class AnswerRecorder {
 public:
  struct Options {
    int stop_at_call = 0;   // return false from this call (1 for the first), 0 never
    bool keep_data = true;  // false: record lengths only, for very large answers
  };

  AnswerRecorder() : AnswerRecorder(Options{}) {}
  explicit AnswerRecorder(Options options);
  AnswerRecorder(const AnswerRecorder&) = delete;
  AnswerRecorder& operator=(const AnswerRecorder&) = delete;

  // The ApiCallback; context is the recorder.
  static bool record(void* context, const ApiResponse& response);

  // Waits (real time, generously bounded: this waits for the network) until the request is over,
  // or was answered on the test's own thread. False on time-out.
  bool wait_until_ended(std::chrono::seconds limit = std::chrono::seconds(60));

  std::vector<RecordedCall> calls() const;
  // The last call; the test fails when there was none.
  RecordedCall last_call() const;
  // The bytes of every progress call, joined.
  std::string progress_bytes() const;
  bool called_on_test_thread() const;

 private:
  const Options options_;
  const std::thread::id test_thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedCall> calls_;
  bool ended_ = false;
  bool called_on_test_thread_ = false;
};

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_NET_ANSWER_RECORDER_H
