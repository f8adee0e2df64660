// The request layer's standby thread: the requests that get no thread of their own are answered
// there, each exactly once, in the order they came, never on the thread that handed them over,
// and none is left unanswered when the layer (and with it the thread) goes away.
#include "net/standby_thread.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/transport_code.h"

namespace crateway::testing {
namespace {

struct Answer {
  int request = 0;
  int32_t status = 0;
  bool data = false;
  std::thread::id thread;
};

struct Answers {
  std::mutex mutex;
  std::vector<Answer> received;
};

struct Request {
  Answers* answers;
  int number;
};

bool record(void* context, const ApiResponse& response) {
  const Request& request = *static_cast<Request*>(context);
  const std::lock_guard<std::mutex> hold(request.answers->mutex);
  request.answers->received.push_back(Answer{request.number, response.status,
                                             response.data != nullptr, std::this_thread::get_id()});
  return true;
}

std::unique_ptr<net::Transfer> refused(Request& request) {
  auto transfer = std::make_unique<net::Transfer>();
  transfer->callback = &record;
  transfer->context = &request;
  return transfer;
}

TEST(StandbyThread, AnswersEveryRequestOnceInOrderOffTheCallersThreadBeforeItEnds) {
  Answers answers;
  std::vector<Request> requests;
  for (int number = 1; number <= 3; ++number) {
    requests.push_back(Request{&answers, number});
  }
  {
    net::StandbyThread standby;
    for (Request& request : requests) {
      standby.answer(refused(request));
    }
  }  // the destructor answers whatever the thread has not reached yet

  ASSERT_EQ(answers.received.size(), requests.size());
  for (size_t i = 0; i < answers.received.size(); ++i) {
    const Answer& answer = answers.received[i];
    EXPECT_EQ(answer.request, static_cast<int>(i) + 1);
    EXPECT_EQ(answer.status, kTransportOutOfMemory);
    EXPECT_FALSE(answer.data);
    EXPECT_NE(answer.thread, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace crateway::testing
