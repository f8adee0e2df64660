// AnswerRecorder (see answer_recorder.h). The end of a request is seen through a thread-local
// object of the request's thread, whose destructor runs when that thread exits.
#include "answer_recorder.h"

#include <gtest/gtest.h>

namespace crateway::testing {

// Armed by record with the recorder it serves; on thread exit it calls note_thread_end, which
// releases wait_until_ended. The pointer is raw, so a recorder must stay alive until the request's
// thread has exited.
struct ThreadEndNotice {
  AnswerRecorder* recorder = nullptr;
  ~ThreadEndNotice() {
    if (recorder != nullptr) {
      recorder->note_thread_end();
    }
  }
};

namespace {
thread_local ThreadEndNotice thread_end_notice;
}  // namespace

AnswerRecorder::AnswerRecorder(Options options)
    : options_(options), test_thread_(std::this_thread::get_id()) {}

bool AnswerRecorder::record(void* context, const ApiResponse& response) {
  auto& self = *static_cast<AnswerRecorder*>(context);
  RecordedCall call;
  if (response.data != nullptr) {
    // An empty string stands for data that was dropped, so it stays distinct from a call with null
    // data.
    call.data = self.options_.keep_data ? std::string(response.data, response.length) : "";
    // Reads one byte past the given length, so with keep_data the buffer must hold length + 1
    // readable bytes.
    call.zero_terminated = self.options_.keep_data && response.data[response.length] == '\0';
  }
  call.length = response.length;
  call.status = response.status;
  call.announced = response.announced;
  call.received = response.received;
  call.headers = response.headers;
  call.answer_status = response.answer_status;

  const bool on_test_thread = std::this_thread::get_id() == self.test_thread_;
  // The test's own thread outlives the recorder, so it is never armed; its exit would come too
  // late.
  if (!on_test_thread && thread_end_notice.recorder == nullptr) {
    thread_end_notice.recorder = &self;
  }
  const std::lock_guard<std::mutex> lock(self.mutex_);
  self.calls_.push_back(std::move(call));
  if (on_test_thread) {
    self.called_on_test_thread_ = true;
    self.ended_ = true;
  }
  self.changed_.notify_all();
  // The size counts the call just stored: with stop_at_call 1 the first call returns false, and 0
  // never matches.
  return static_cast<int>(self.calls_.size()) != self.options_.stop_at_call;
}

void AnswerRecorder::note_thread_end() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  // Notified under the lock: a waiter needs the mutex to return, so it cannot destroy the recorder
  // before this call is done.
  changed_.notify_all();
}

bool AnswerRecorder::wait_until_ended(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return ended_; });
}

std::vector<RecordedCall> AnswerRecorder::calls() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

RecordedCall AnswerRecorder::last_call() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (calls_.empty()) {
    // Does not end the test: the caller goes on with an empty call of status 0.
    ADD_FAILURE() << "the callback was never called";
    return {};
  }
  return calls_.back();
}

std::string AnswerRecorder::progress_bytes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string joined;
  for (const auto& call : calls_) {
    // Status 7 marks a progress call; a final call's data would repeat bytes already joined.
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
