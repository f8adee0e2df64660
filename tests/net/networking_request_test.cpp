// What the request layer puts on the wire, as the reference service received it: the URL, the
// method, the encoded parameters, the headers in order and the Authorization value.
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/parameter_encoding.h"
#include "service_fixture.h"

namespace crateway::testing {
namespace {

using Headers = NameValueList;

const std::string kCacheControl = "no-cache, no-store, must-revalidate";

// The headers after Host, the only one libcurl adds before ours.
Headers headers_after_host(const devservice::ReceivedRequest& request) {
  EXPECT_FALSE(request.headers.empty());
  EXPECT_EQ(request.headers.front().first, "Host");
  // Copies the rest in order, so a test compares the whole list at once: an extra, missing,
  // repeated or reordered header makes the comparison fail.
  return Headers(request.headers.begin() + 1, request.headers.end());
}

using NetworkingRequest = ServiceFixture;

// The base URL and the path are joined as plain text, with no slash added or removed. A base
// ending in "/v4" gives "/v4/my/account/", and the same base with a trailing slash gives
// "/v4//my/account/". The second layer is built here because the base URL is a constructor
// argument.
TEST_F(NetworkingRequest, PathFollowsTheBaseUrlWithoutSeparator) {
  send("/my/account/");
  networking with_slash(service().base_url() + "/", service().ca_file());
  AnswerRecorder recorder;
  with_slash.send(ApiRequest("/my/account/"), AnswerRecorder::record, &recorder);
  ASSERT_TRUE(recorder.wait_until_ended());

  const auto requests = received();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v4/my/account/");
  EXPECT_EQ(requests[1].path, "/v4//my/account/");
}

// The parameter a=1 must show up in neither the query nor the body, which has to arrive byte for
// byte as it was set. The method is set both before and after the body, so the result can't depend
// on the order of the calls.
TEST_F(NetworkingRequest, BodyMakesAnyMethodAJsonPostWithoutItsParameters) {
  ApiRequest request("/_test/echo");
  request.set_method(kApiPatch);
  request.add_parameter("a", "1");
  request.set_body(std::string(R"({"name":"x"})"));
  request.set_method(kApiPatch);  // a body wins even over a later method
  AnswerRecorder recorder;
  EXPECT_EQ(send(request, recorder).status, 200);

  const auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].body, R"({"name":"x"})");
  ASSERT_NE(header_value(requests[0], "Content-Type"), nullptr);
  EXPECT_EQ(*header_value(requests[0], "Content-Type"), "application/json");
}

// One request and the form it must have on arrival. The query and body are compared as raw text,
// before any decoding, so the choice between "%20" and "+" for a space is part of what is checked.
struct EncodingCase {
  int32_t method;
  std::string path;
  Headers parameters;
  std::string method_name;
  std::string query;  // as received
  std::string body;   // as received
};

class ParameterEncoding : public ServiceFixture,
                          public ::testing::WithParamInterface<EncodingCase> {};

// The method decides both the place and the spelling of the parameters. For {"b", "x y"} a GET
// carries "b=x%20y" in its query, while a POST carries "b=x+y" in its body; the other place must
// stay empty.
TEST_P(ParameterEncoding, GoesIntoTheQueryForGetAndDeleteAndIntoAFormBodyOtherwise) {
  const EncodingCase& expected = GetParam();
  ApiRequest request(expected.path);
  request.set_method(expected.method);
  for (const auto& [name, value] : expected.parameters) {
    request.add_parameter(name, value);
  }
  AnswerRecorder recorder;
  EXPECT_EQ(send(request, recorder).status, 200);

  const auto requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, expected.method_name);
  EXPECT_EQ(requests[0].query, expected.query);
  EXPECT_EQ(requests[0].body, expected.body);
  const std::string* content_type = header_value(requests[0], "Content-Type");
  // GET and DELETE send no body here, so they must not name a type for one. The other methods name
  // the form type even when there are no parameters, as the last case with its empty body shows.
  if (expected.method == kApiGet || expected.method == kApiDelete) {
    EXPECT_EQ(content_type, nullptr);
  } else {
    ASSERT_NE(content_type, nullptr);
    EXPECT_EQ(*content_type, "application/x-www-form-urlencoded");
  }
}

// Besides the plain pairs, the cases cover reserved characters, which must not be mistaken for
// separators; UTF-8 text, escaped byte by byte, so the two characters of the DELETE case become
// five escapes; an empty value, which keeps its "=" as in "a+b="; and a path that already has a
// query, where the parameters follow after "&" rather than a second "?".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterEncoding,
    ::testing::Values(
        EncodingCase{kApiGet, "/_test/echo", {{"a", "1"}, {"b", "x y"}}, "GET", "a=1&b=x%20y", ""},
        EncodingCase{kApiPost, "/_test/echo", {{"a", "1"}, {"b", "x y"}}, "POST", "", "a=1&b=x+y"},
        EncodingCase{kApiGet,
                     "/_test/echo",
                     {{"q", "a&b=c?d/e#f+g%h"}},
                     "GET",
                     "q=a%26b%3Dc%3Fd%2Fe%23f%2Bg%25h",
                     ""},
        EncodingCase{kApiPut,
                     "/_test/echo",
                     {{"q", "a&b=c?d/e#f+g%h"}},
                     "PUT",
                     "",
                     "q=a%26b%3Dc%3Fd%2Fe%23f%2Bg%25h"},
        EncodingCase{kApiDelete,
                     "/_test/echo",
                     {{"name", "\xC3\xA9\xE2\x82\xAC"}},
                     "DELETE",
                     "name=%C3%A9%E2%82%AC",
                     ""},
        EncodingCase{kApiPatch,
                     "/_test/echo",
                     {{"k-._~", "AZaz09-._~"}, {"a b", ""}},
                     "PATCH",
                     "",
                     "k-._~=AZaz09-._~&a+b="},
        EncodingCase{
            kApiGet, "/_test/echo?per_page=100", {{"page", "2"}}, "GET", "per_page=100&page=2", ""},
        EncodingCase{kApiPost, "/_test/echo", {}, "POST", "", ""}));

// Runs every byte value through the encoder once, so the totals at the end prove that no byte was
// dropped, doubled or left bare by mistake.
TEST(PercentEncoding, KeepsOnlyLettersDigitsAndUnreservedMarks) {
  std::string every_byte;
  // The counter is an int because it has to reach 256 to end the loop, which an 8-bit type can't
  // hold.
  for (int c = 0; c < 256; ++c) {
    every_byte += static_cast<char>(c);
  }
  const std::string encoded = net::percent_encode(every_byte, net::SpaceEncoding::kPercent);
  size_t kept = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      // Together with the loop's own step this passes over the whole three-character escape.
      // Without it the hex digits would be counted as kept characters.
      i += 2;
    } else {
      ++kept;
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(encoded[i])) ||
                  std::string("-._~").find(encoded[i]) != std::string::npos)
          << encoded[i];
    }
  }
  // Upper case, lower case, digits and the four marks make 66 kept bytes. The other 190 take three
  // characters each, so the encoded text is 66 + 570 = 636 long.
  EXPECT_EQ(kept, 26u + 26u + 10u + 4u);
  EXPECT_EQ(encoded.size(), kept + 3 * (256 - kept));
  // The two ends of the range: a zero byte must not end the text early, and the highest byte must
  // come out as two upper-case digits even where char is signed.
  EXPECT_NE(encoded.find("%00"), std::string::npos);
  EXPECT_NE(encoded.find("%FF"), std::string::npos);
}

// Three requests share one expected list: a send with headers of its own, a fetch without any, and
// a fetch with two. Each must start with the same fixed headers and then carry its own in the
// order they were added.
TEST_F(NetworkingRequest, FixedHeadersComeFirstInTheirOrderThenTheRequestHeaders) {
  ApiRequest request("/_test/echo");
  request.add_header("X-FLOW-DEVICE-ID", "device-1");
  // libcurl takes a header line with nothing after the colon as an order to leave that header out,
  // so an empty value needs a different spelling to reach the wire. This header checks that it
  // does.
  request.add_header("X-Empty", "");
  AnswerRecorder recorder;
  send(request, recorder);
  AnswerRecorder fetched;
  fetch(service().base_url() + "/_test/echo", fetched);
  AnswerRecorder fetched_range;
  layer().fetch(service().base_url() + "/_test/echo",
                {{"Range", "bytes=1024-"}, {"If-Range", "\"v1\""}}, AnswerRecorder::record,
                &fetched_range, nullptr);
  // This fetch goes to the layer directly, so the test has to wait for its end itself before it
  // reads what the service received.
  ASSERT_TRUE(fetched_range.wait_until_ended());

  const auto requests = received();
  ASSERT_EQ(requests.size(), 3u);
  // No "Connection" header: the connection stays open for the next request.
  const Headers fixed = {{"Accept-Encoding", "identity"},
                         {"Cache-Control", kCacheControl},
                         {"User-Agent", "libcrateway/2.2.11"}};
  Headers with_request_headers = fixed;
  with_request_headers.emplace_back("X-FLOW-DEVICE-ID", "device-1");
  with_request_headers.emplace_back("X-Empty", "");
  EXPECT_EQ(headers_after_host(requests[0]), with_request_headers);
  EXPECT_EQ(headers_after_host(requests[1]), fixed);
  Headers with_fetch_headers = fixed;
  with_fetch_headers.emplace_back("Range", "bytes=1024-");
  with_fetch_headers.emplace_back("If-Range", "\"v1\"");
  EXPECT_EQ(headers_after_host(requests[2]), with_fetch_headers);
}

// Each of the three rounds makes one send and one fetch, which gives six requests: 0 and 1 before
// a value is set, 2 and 3 with the first value, 4 and 5 with the second.
TEST_F(NetworkingRequest, AuthorizationIsAbsentUntilSetAndThenTheNewestValueComesLast) {
  ApiRequest request("/_test/echo");
  request.add_header("X-One", "1");
  for (const char* value : {"", "Bearer first", "Bearer second"}) {
    // The empty string marks the round in which set_authorization is not called at all, so the
    // header is missing because nothing was set, not because an empty value was.
    if (*value != '\0') {
      EXPECT_EQ(layer().set_authorization(value), value);
    }
    AnswerRecorder recorder;
    send(request, recorder);
    AnswerRecorder fetched;
    fetch(service().base_url() + "/_test/echo", fetched);
  }

  const auto requests = received();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(header_value(requests[0], "Authorization"), nullptr);
  EXPECT_EQ(header_value(requests[1], "Authorization"), nullptr);
  const std::vector<std::string> expected = {"Bearer first", "Bearer first", "Bearer second",
                                             "Bearer second"};
  // Starts after the two requests without a value, hence the shift by two into the expected
  // values. Looking at the last header also proves that the value comes after the request's own
  // X-One.
  for (size_t i = 2; i < requests.size(); ++i) {
    ASSERT_FALSE(requests[i].headers.empty());
    EXPECT_EQ(requests[i].headers.back(),
              std::make_pair(std::string("Authorization"), expected[i - 2]));
  }
}

TEST_F(NetworkingRequest, AuthorizationFollowsRedirectionsOnlyToTheSameHost) {
  layer().set_authorization("Bearer secret");
  // Leads back to the same service and port under the name localhost, so the service records both
  // hops and the test can see what the second one carried.
  const std::string other_host =
      "https://localhost:" + std::to_string(service().port()) + "/v4/_test/echo";
  ApiRequest away("/_test/redirect-to");
  away.add_parameter("url", other_host);
  AnswerRecorder away_recorder;
  EXPECT_EQ(send(away, away_recorder).status, 200);
  AnswerRecorder same_recorder;
  EXPECT_EQ(send(ApiRequest("/_test/redirect/1"), same_recorder).status, 200);

  const auto requests = received();
  // Each redirection that is followed counts twice, once for the path asked for and once for its
  // target: 0 and 1 belong to the request that changes host, 2 and 3 to the one that stays.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/v4/_test/redirect-to");
  ASSERT_NE(header_value(requests[0], "Authorization"), nullptr);
  EXPECT_EQ(requests[1].path, "/v4/_test/echo");
  EXPECT_EQ(*header_value(requests[1], "Host"), "localhost:" + std::to_string(service().port()));
  EXPECT_EQ(header_value(requests[1], "Authorization"), nullptr);
  for (size_t i = 2; i < 4; ++i) {
    ASSERT_NE(header_value(requests[i], "Authorization"), nullptr) << requests[i].path;
    EXPECT_EQ(*header_value(requests[i], "Authorization"), "Bearer secret");
  }
}

// Requests that cannot be built are answered once, on a thread of the layer rather than inside
// send, and never sent.
struct UnbuildableCase {
  // Also the source of the test's name, so it has to stay distinct between cases even after its
  // spaces are replaced.
  const char* why;
  int32_t method;
  std::optional<std::pair<std::string, std::string>> header;
};

class UnbuildableRequest : public ServiceFixture,
                           public ::testing::WithParamInterface<UnbuildableCase> {};

// Covers both ways a request can fail to be built, a method number the layer doesn't know and a
// header that can't be written as one line. The service's empty list shows that the failure comes
// before anything is sent.
TEST_P(UnbuildableRequest, IsAnsweredOnceWithCode1OnAThreadOfTheLayer) {
  ApiRequest request("/_test/echo");
  request.set_method(GetParam().method);
  if (GetParam().header) {
    request.add_header(GetParam().header->first, GetParam().header->second);
  }
  AnswerRecorder recorder;
  layer().send(request, AnswerRecorder::record, &recorder);

  ASSERT_TRUE(recorder.wait_until_ended());
  // The answer must not come from inside send, or a caller holding a lock across that call could
  // be called back while it still holds it.
  EXPECT_FALSE(recorder.called_on_test_thread());
  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].status, 1);
  EXPECT_FALSE(calls[0].data);
  EXPECT_TRUE(received().empty());
}

// Each bad header would read as something else on the wire. The line break would start a second
// header, X-B, and the name "X-A: 1" with the value "2" would read as X-A with the value "1: 2".
INSTANTIATE_TEST_SUITE_P(
    Cases, UnbuildableRequest,
    ::testing::Values(UnbuildableCase{"unknown method", 5, std::nullopt},
                      UnbuildableCase{"negative method", -1, std::nullopt},
                      UnbuildableCase{"line break in a value", kApiGet,
                                      std::make_pair("X-A", "1\r\nX-B: 2")},
                      UnbuildableCase{"colon in a name", kApiGet, std::make_pair("X-A: 1", "2")},
                      UnbuildableCase{"empty name", kApiGet, std::make_pair("", "value")}),
    [](const ::testing::TestParamInfo<UnbuildableCase>& info) {
      std::string name = info.param.why;
      for (char& c : name) {
        // GoogleTest accepts letters, digits and underscores in these names, so "colon in a name"
        // becomes "colon_in_a_name".
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

TEST_F(NetworkingRequest, LineBreakInAHeaderOrAnEmptyFetchUrlIsAnsweredUnsent) {
  AnswerRecorder empty_url;
  layer().fetch("", AnswerRecorder::record, &empty_url);
  AnswerRecorder injected_range;
  layer().fetch(service().base_url() + "/_test/echo", {{"Range", "bytes=0-\r\nX-Injected: 1"}},
                AnswerRecorder::record, &injected_range, nullptr);
  // Set last on purpose: the value applies to the requests that follow it, so setting it earlier
  // would make the two fetches fail for this reason instead of their own.
  layer().set_authorization("Bearer a\r\nX-Injected: 1");
  AnswerRecorder injected;
  layer().send(ApiRequest("/_test/echo"), AnswerRecorder::record, &injected);

  // All three are awaited before the service's list is read, so a request that did leave would
  // have had its time to arrive.
  for (AnswerRecorder* recorder : {&empty_url, &injected_range, &injected}) {
    ASSERT_TRUE(recorder->wait_until_ended());
    EXPECT_FALSE(recorder->called_on_test_thread());
    ASSERT_EQ(recorder->calls().size(), 1u);
    EXPECT_EQ(recorder->calls()[0].status, 1);
  }
  EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace crateway::testing
