// AnswerRecorder (see answer_recorder.h). The protocol itself says when a request is over: no
// call follows a final call, nor a progress call the recorder answered with false.
#include "answer_recorder.h"

#include <gtest/gtest.h>

#include "net/transport_code.h"

namespace crateway::testing {

// Whichever thread constructs the recorder counts as the test thread, so build it in the test
// body.
AnswerRecorder::AnswerRecorder(Options options)
    : options_(options), test_thread_(std::this_thread::get_id()) {}

bool AnswerRecorder::record(void* context, const ApiResponse& response) {
  auto& self = *static_cast<AnswerRecorder*>(context);
  RecordedCall call;
  if (response.data != nullptr) {
    call.data = self.options_.keep_data ? std::string(response.data, response.length) : "";
    // Reads one byte past the counted length, so that byte must be readable whenever keep_data is
    // on; with it off the flag stays false.
    call.zero_terminated = self.options_.keep_data && response.data[response.length] == '\0';
  }
  call.length = response.length;
  call.status = response.status;
  call.announced = response.announced;
  call.received = response.received;
  call.headers = response.headers;
  call.answer_status = response.answer_status;

  const bool on_test_thread = std::this_thread::get_id() == self.test_thread_;
  const std::lock_guard<std::mutex> lock(self.mutex_);
  const bool final_call = call.status != kTransportProgress;
  self.calls_.push_back(std::move(call));
  // The size already includes this call: stop_at_call 1 refuses the first one, and 0 never
  // matches.
  const bool go_on = static_cast<int>(self.calls_.size()) != self.options_.stop_at_call;
  if (on_test_thread) {
    self.called_on_test_thread_ = true;
  }
  // Nothing resets ended_, so a recorder serves one request.
  if (on_test_thread || final_call || !go_on) {
    self.ended_ = true;
  }
  self.changed_.notify_all();
  return go_on;
}

bool AnswerRecorder::wait_until_ended(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so an end that came earlier returns at once, and a
  // wake-up by a progress call resumes the wait.
  return changed_.wait_for(lock, limit, [this] { return ended_; });
}

// Returns a copy, since a later call may reallocate the vector once the lock is released.
std::vector<RecordedCall> AnswerRecorder::calls() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

RecordedCall AnswerRecorder::last_call() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (calls_.empty()) {
    // This failure doesn't stop the test, which goes on with a default call of status 0.
    ADD_FAILURE() << "the callback was never called";
    return {};
  }
  return calls_.back();
}

// With keep_data off the stored data is empty text, so nothing is joined.
std::string AnswerRecorder::progress_bytes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string joined;
  for (const auto& call : calls_) {
    if (call.status == 7 && call.data) {
      joined += *call.data;
    }
  }
  return joined;
}

bool AnswerRecorder::called_on_test_thread() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return called_on_test_thread_;
}

}  // namespace crateway::testing
