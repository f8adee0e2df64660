// What callers receive from the request layer: the progress and final calls for answers of every
// kind, redirections, stopped requests, transport failures and the streamed fetch, against the
// reference service over TLS.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/transport_code.h"
#include "service_fixture.h"

namespace crateway::testing {
namespace {

using NetworkingAnswer = ServiceFixture;

// The bytes expected from the service's bytes and chunked paths for an answer of this length,
// counted from offset 0, for comparison with what a recorder joined.
std::string test_bytes(int64_t length) {
  return devservice::DevService::audio_bytes(devservice::kTestBytesSeed, 0, length);
}

// Codes 1 to 6 end a request without a usable answer. 7 is left out because it marks progress, not
// an end.
bool is_transport_failure(int32_t status) {
  return status >= 1 && status <= 6;
}

TEST_F(NetworkingAnswer, SuccessIsReported200WithAZeroTerminatedBodyAndTheHeaders) {
  AnswerRecorder recorder;
  const RecordedCall answer = send(ApiRequest("/_test/headers?X-Cw-Auth=token-1"), recorder);
  EXPECT_EQ(answer.status, 200);
  ASSERT_TRUE(answer.data);
  EXPECT_EQ(*answer.data, "ok");
  EXPECT_TRUE(answer.zero_terminated);
  EXPECT_EQ(answer.length, 2);
  EXPECT_EQ(answer.received, 2);
  EXPECT_EQ(answer.announced, 2);
  EXPECT_NE(std::find(answer.headers.begin(), answer.headers.end(),
                      std::make_pair(std::string("X-Cw-Auth"), std::string("token-1"))),
            answer.headers.end());
  const auto calls = recorder.calls();
  // At least one progress call comes before the final one, and the first already carries the
  // complete headers.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().status, 7);
  EXPECT_EQ(calls.front().headers, answer.headers);
  EXPECT_EQ(answer.answer_status, 200);

  // A 2xx answer is folded into status 200, so 201 can be told from 200 only through
  // answer_status.
  const RecordedCall created = send("/_test/status/201");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.answer_status, 201) << "the status as sent stays at hand";
  ASSERT_TRUE(created.data);
  EXPECT_EQ(*created.data, "status 201");
}

// A fetch with a Range header: the part arrives reported as a success like any 2xx answer, but
// every call carries the status as sent (206) and, from the first block on, the answer's
// Content-Range, so that a caller can judge the part before it keeps a byte.
TEST_F(NetworkingAnswer, RangeFetchCarriesItsPartialStatusAndContentRangeFromTheFirstBlock) {
  const int64_t track = devservice::kFirstCatalogTrack;
  const int64_t length = devservice::DevService::audio_length(track);
  AnswerRecorder recorder;
  // Both ends of a byte range are inclusive: 10239 - 2048 + 1 gives the 8192 bytes expected below.
  layer().fetch(service().base_url() + "/audio/" + std::to_string(track),
                {{"Range", "bytes=2048-10239"}}, AnswerRecorder::record, &recorder, nullptr);
  // The calls arrive on the request's thread, so they are read only after it has ended.
  ASSERT_TRUE(recorder.wait_until_ended());
  const auto calls = recorder.calls();
  ASSERT_GE(calls.size(), 2u);
  const std::pair<std::string, std::string> content_range{
      "Content-Range", "bytes 2048-10239/" + std::to_string(length)};
  for (const RecordedCall& call : calls) {
    EXPECT_EQ(call.answer_status, 206);
    EXPECT_NE(std::find(call.headers.begin(), call.headers.end(), content_range),
              call.headers.end());
  }
  EXPECT_EQ(calls.front().status, 7);
  EXPECT_EQ(calls.back().status, 200);
  EXPECT_EQ(calls.back().announced, 8192);
  EXPECT_EQ(calls.back().received, 8192);
  // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes, as
  // EXPECT_EQ would.
  EXPECT_TRUE(recorder.progress_bytes() == devservice::DevService::audio_bytes(track, 2048, 8192));

  AnswerRecorder unknown;
  const RecordedCall missing = fetch(service().base_url() + "/audio/999999", unknown);
  EXPECT_EQ(missing.status, 404);
  // For an error the code is in status alone; answer_status stays 0 and is filled only for answers
  // reported as a success.
  EXPECT_EQ(missing.answer_status, 0);
}

class ErrorStatus : public ServiceFixture, public ::testing::WithParamInterface<int32_t> {};

// The single call is the final one: an error's body is not delivered as progress either, so a
// caller never mistakes it for content.
TEST_P(ErrorStatus, IsReportedAsItIsWithoutBodyOrHeaders) {
  AnswerRecorder recorder;
  const RecordedCall answer =
      send(ApiRequest("/_test/status/" + std::to_string(GetParam())), recorder);
  EXPECT_EQ(recorder.calls().size(), 1u);
  EXPECT_EQ(answer.status, GetParam());
  EXPECT_FALSE(answer.data);
  EXPECT_EQ(answer.length, 0);
  EXPECT_TRUE(answer.headers.empty());
}

// 304 and 308 show that a 3xx status can also reach the caller as it is, like the 4xx and 5xx
// ones.
INSTANTIATE_TEST_SUITE_P(Statuses, ErrorStatus, ::testing::Values(304, 308, 404, 500));

// Both chains cost 20 requests. With 19 redirections the twentieth request gets the real answer;
// with 20 it gets one more redirection, which is not followed and ends the request with code 5.
TEST_F(NetworkingAnswer, NineteenRedirectionsAreFollowedAndTheTwentiethEndsWithCode5) {
  const RecordedCall followed = send("/_test/redirect/19");
  EXPECT_EQ(followed.status, 200);
  ASSERT_TRUE(followed.data);
  EXPECT_EQ(*followed.data, "done");
  EXPECT_EQ(received().size(), 20u);

  // Without this the second count would include the 20 requests of the first chain.
  service().clear_requests();
  const RecordedCall refused = send("/_test/redirect/20");
  EXPECT_EQ(refused.status, kTransportTooManyRedirections);
  EXPECT_FALSE(refused.data);
  EXPECT_EQ(received().size(), 20u);

  const RecordedCall relative = send("/_test/redirect/3?relative=1");
  EXPECT_EQ(relative.status, 200);
}

// Covers fetch and send alike. A stopped request gets no final call either, so a caller that
// returns false must do its own cleanup at that point.
TEST_F(NetworkingAnswer, FalseFromTheCallbackEndsTheRequestWithoutAnotherCall) {
  const std::string url = service().base_url() + "/_test/bytes/3000000";
  AnswerRecorder fetched(AnswerRecorder::Options{1, true});
  layer().fetch(url, AnswerRecorder::record, &fetched);
  AnswerRecorder sent(AnswerRecorder::Options{1, true});
  layer().send(ApiRequest("/_test/bytes/3000000"), AnswerRecorder::record, &sent);

  for (AnswerRecorder* recorder : {&fetched, &sent}) {
    ASSERT_TRUE(recorder->wait_until_ended());
    const auto calls = recorder->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, 7);
    // The answer is far larger than a single block, so the first call can hold only a part of it.
    EXPECT_LT(calls[0].received, 3000000);
  }
}

TEST_F(NetworkingAnswer, StreamedFetchDeliversBlocksAsTheyArriveThenTheTotal) {
  constexpr int32_t kLength = 5'000'000;
  // The two kinds deliver the same bytes, but only the first announces its length; a chunked
  // answer reports 0 as announced.
  for (const char* kind : {"bytes", "chunked"}) {
    AnswerRecorder recorder;
    const RecordedCall final_call =
        fetch(service().base_url() + "/_test/" + kind + "/" + std::to_string(kLength), recorder);
    SCOPED_TRACE(kind);
    const auto calls = recorder.calls();
    ASSERT_GE(calls.size(), 2u);
    int64_t received = 0;
    // Goes through every call but the last, which is the final one and is checked after the loop.
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
      ASSERT_EQ(calls[i].status, 7);
      ASSERT_TRUE(calls[i].data);
      EXPECT_GT(calls[i].length, 0);
      EXPECT_LE(calls[i].length, 1048576);
      received += calls[i].length;
      // The count includes the block being delivered: blocks of 600000 and 400000 bytes would
      // report 600000 and then 1000000.
      EXPECT_EQ(calls[i].received, received);
    }
    EXPECT_TRUE(recorder.progress_bytes() == test_bytes(kLength));
    EXPECT_EQ(final_call.status, 200);
    // A fetch hands its bytes over in the progress calls only, so the final call has null data
    // while its length still gives the total. A send differs: its final call carries the whole
    // body.
    EXPECT_FALSE(final_call.data);
    EXPECT_EQ(final_call.length, kLength);
    EXPECT_EQ(final_call.received, kLength);
    EXPECT_EQ(final_call.announced, std::string(kind) == "bytes" ? kLength : 0);
  }
}

TEST_F(NetworkingAnswer, AnswerBeyondTheSizeLimitIsCutThereAndCountsAsComplete) {
  // 100 * 1024 * 1024 bytes. The answer is made 100000 bytes longer and sent chunked, so no
  // announced length gives the excess away beforehand.
  constexpr int32_t kLimit = 104857600;
  // Only lengths are kept, which spares the test a copy of the whole 100 MiB.
  AnswerRecorder recorder(AnswerRecorder::Options{0, false});
  const RecordedCall final_call =
      fetch(service().base_url() + "/_test/chunked/" + std::to_string(kLimit + 100000), recorder);
  EXPECT_EQ(final_call.status, 200);
  EXPECT_EQ(final_call.length, kLimit);
  int64_t total = 0;
  for (const auto& call : recorder.calls()) {
    // The final call's length is the total again, so adding it would double the sum.
    total += call.status == 7 ? call.length : 0;
  }
  EXPECT_EQ(total, kLimit);
}

// Answers as a hostile or broken server writes them, byte for byte.
struct RawAnswer {
  const char* name;
  std::string bytes;
  int32_t status;                   // the final call's status
  std::optional<std::string> body;  // the final call's data
  // Found by GoogleTest when it prints a parameter, so that a failure shows the case's name
  // instead of the bytes of the struct.
  friend void PrintTo(const RawAnswer& answer, std::ostream* out) { *out << answer.name; }
};

// Each case replaces the answer to an ordinary echo request with its own bytes and states how the
// request must end.
class MalformedAnswer : public ServiceFixture, public ::testing::WithParamInterface<RawAnswer> {};

TEST_P(MalformedAnswer, EndsWithAStatusTheCallerCanTell) {
  devservice::Fault raw;
  raw.raw_answer = GetParam().bytes;
  service().set_fault("/v4/_test/echo", raw);
  AnswerRecorder recorder;
  const RecordedCall answer = send(ApiRequest("/_test/echo"), recorder);
  EXPECT_EQ(answer.status, GetParam().status);
  // Compares optionals: nullopt matches only a call with null data, so an empty body would not
  // pass for a missing one.
  EXPECT_EQ(answer.data, GetParam().body);
}

// A body of 5 bytes where 100 were announced is a failure, while an HTTP/1.0 answer without a
// length is complete when the connection closes. An interim 100 answer is passed over and the 404
// after it decides the status.
INSTANTIATE_TEST_SUITE_P(
    Raw, MalformedAnswer,
    ::testing::Values(
        RawAnswer{"StatusCutShort", "HTTP/1.1 20\r\nContent-Length: 0\r\n\r\n",
                  kTransportInvalidResponse, std::nullopt},
        RawAnswer{"StatusLineWithoutAStatus",
                  "HTTP/ation: /v4/_test/echo\r\nContent-Length: 0\r\n\r\n",
                  kTransportInvalidResponse, std::nullopt},
        RawAnswer{"NothingAtAll", "", kTransportInvalidResponse, std::nullopt},
        RawAnswer{"BodyCutShort", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
                  kTransportInvalidResponse, std::nullopt},
        RawAnswer{"BodyUntilTheClose", "HTTP/1.0 200 OK\r\n\r\nuntil the close", 200,
                  "until the close"},
        RawAnswer{"InterimThenNotFound",
                  "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: "
                  "0\r\n\r\n",
                  404, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkingAnswer, RefusedConnectionGivesCode3) {
  service().set_refuse_connections(true);
  const RecordedCall answer = send("/_test/echo");
  service().set_refuse_connections(false);
  EXPECT_EQ(answer.status, kTransportSocketError);
  EXPECT_FALSE(answer.data);
}

// Runs the same cut through send and fetch, since both must report it as a failure rather than
// pass off the part that came as a complete answer.
TEST_F(NetworkingAnswer, ConnectionCutInTheBodyGivesATransportFailureAndNoSignal) {
  devservice::Fault cut;
  // The service hangs up after 100000 bytes, well short of the 2000000 it has announced by then.
  cut.close_after = 100000;
  service().set_fault("/v4/_test/bytes", cut);
  AnswerRecorder sent;
  const RecordedCall sent_answer = send(ApiRequest("/_test/bytes/2000000"), sent);
  AnswerRecorder fetched;
  const RecordedCall fetched_answer = fetch(service().base_url() + "/_test/bytes/2000000", fetched);

  for (const RecordedCall* answer : {&sent_answer, &fetched_answer}) {
    // The exact code is left open; the test only asks for one from the failure range.
    EXPECT_TRUE(is_transport_failure(answer->status)) << answer->status;
    EXPECT_FALSE(answer->data);
    // The announced length survives the failure, so a caller can set it against received and see
    // how much is missing.
    EXPECT_EQ(answer->announced, 2000000);
    EXPECT_LE(answer->received, 100000);
  }
}

TEST_F(NetworkingAnswer, ServerThatIsNotTrustedFailsVerification) {
  // A layer of its own, built without the service's CA file, so that the service's certificate
  // cannot be verified.
  networking without_extra_ca(service().base_url());
  AnswerRecorder recorder;
  without_extra_ca.send(ApiRequest("/_test/echo"), AnswerRecorder::record, &recorder);
  ASSERT_TRUE(recorder.wait_until_ended());
  EXPECT_EQ(recorder.last_call().status, kTransportSocketError);
  // The TLS handshake fails before any HTTP is sent, so the service must not have seen a request.
  EXPECT_TRUE(received().empty());
}

TEST_F(NetworkingAnswer, SilentServerEndsTheRequestAfterTheReceiveTimeout) {
  devservice::Fault silent;
  // The silence has to outlast the limit given to the layer below, or the answer would arrive in
  // time and the request would end with 200.
  silent.delay_ms = 4000;
  service().set_fault("/v4/_test/echo", silent);
  // The fixture's layer is left alone; only this one gets the short limit.
  networking impatient(service().base_url(), service().ca_file(), NetworkOptions{1});
  AnswerRecorder recorder;
  impatient.send(ApiRequest("/_test/echo"), AnswerRecorder::record, &recorder);
  ASSERT_TRUE(recorder.wait_until_ended());
  EXPECT_EQ(recorder.last_call().status, kTransportSocketError);
}

// The texts are compared character by character, so changing the wording means changing this table
// too.
TEST(TransportCode, TextsAreTheOnesHostsShow) {
  const std::vector<std::pair<int32_t, const char*>> texts = {
      {1, "Out of memory."},
      {2, "File open/read/write error."},
      {3, "Network socket error. No internet?"},
      {4, "Invalid server response."},
      {5, "Too many redirections."},
      {6, "Canceled."},
      {7, "Buffering..."}};
  for (const auto& [code, text] : texts) {
    EXPECT_STREQ(transport_code_text(code), text) << code;
  }
  // 0 and 8 lie just outside the known codes. They give a null pointer, not an empty text, so
  // callers must check before using the result.
  EXPECT_EQ(transport_code_text(0), nullptr);
  EXPECT_EQ(transport_code_text(8), nullptr);
}

}  // namespace
}  // namespace crateway::testing
