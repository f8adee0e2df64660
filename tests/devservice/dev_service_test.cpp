// Checks that the reference service behaves as the clients expect: its login flow, its paged
// answers, its faults, its audio bytes, what it records and its certificates. The tests talk to
// a service in this process with libcurl, certificate verification on and the service's CA.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devservice/dev_service.h"
#include "https_client.h"
#include "service_fixture.h"

namespace crateway::devservice {
namespace {

// The example pair of RFC 7636, appendix B.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The challenge is the unpadded base64url form of the SHA-256 of kVerifier, so the two constants
// only work as a pair: change one alone and the exchange of a code with kVerifier fails.
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Walks the login in order, since each step feeds on the answer before it: authorize gives a code,
// grant_code trades it for tokens, and grant_refresh trades the refresh token for the next pair.
// The test expects both a code and a refresh token to be spent by their first successful use.
TEST_F(DevServiceTest, PkceLoginGivesTokensWhoseRefreshTokenWorksOnce) {
  const std::string pkce =
      std::string("&code_challenge=") + kChallenge + "&code_challenge_method=S256&user=4242";
  // The wrong verifier gets a code of its own, so the good exchange below does not depend on
  // whether a failed attempt uses a code up.
  const Answer wrong_verifier = grant_code(authorize(pkce), "not-the-verifier");
  EXPECT_EQ(wrong_verifier.status, 400);
  EXPECT_EQ(member(wrong_verifier.body, "error"), "invalid_grant");

  const std::string code = authorize(pkce);
  const Answer tokens = grant_code(code, kVerifier);
  // Stops here on failure because the steps below read tokens out of this body, and member would
  // hand them empty strings.
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  EXPECT_GE(member(tokens.body, "access_token").size(), 32u);
  EXPECT_EQ(grant_code(code, kVerifier).status, 400) << "a code is single-use";

  const Answer account =
      get("/my/account/", {"Authorization: Bearer " + member(tokens.body, "access_token")});
  EXPECT_EQ(account.status, 200);
  EXPECT_NE(account.body.find("\"id\":4242"), std::string::npos) << account.body;

  const std::string first_refresh = member(tokens.body, "refresh_token");
  const Answer refreshed = grant_refresh(first_refresh);
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_NE(member(refreshed.body, "refresh_token"), first_refresh);
  const Answer replayed = grant_refresh(first_refresh);
  EXPECT_EQ(replayed.status, 400);
  EXPECT_EQ(member(replayed.body, "error"), "invalid_grant");
  // The replay above must not have revoked the successor: the second refresh token still has to
  // work after it.
  EXPECT_EQ(grant_refresh(member(refreshed.body, "refresh_token")).status, 200);

  service_->expire_access_tokens();
  EXPECT_EQ(get("/my/account/", {"Authorization: Bearer " + member(refreshed.body, "access_token")})
                .status,
            401);
}

// The state decodes to "a b&c/d~e.f_g-h". Passed on decoded, its "&" would end the parameter
// early, and an encoder that also escaped "~", ".", "_" or "-" would change the text the client
// compares.
TEST_F(DevServiceTest, AuthorisationPassesTheStateOnEncoded) {
  const Answer answer =
      get(std::string("/auth/o/authorize/?client_id=") + kDemoClientId +
          "&response_type=code&redirect_uri=" + kRedirectUri + "&state=a%20b%26c%2Fd~e.f_g-h");
  ASSERT_EQ(answer.status, 302);
  const std::string expected = "&state=a%20b%26c%2Fd~e.f_g-h";
  // Without this check a short location would make the subtraction below wrap around, and substr
  // would throw instead of the test failing with a message.
  ASSERT_GE(answer.location.size(), expected.size());
  EXPECT_EQ(answer.location.substr(answer.location.size() - expected.size()), expected)
      << answer.location;
}

TEST_F(DevServiceTest, SearchPagesLinkToTheirNeighbours) {
  // The page is left out so that each request can append its own. The links are compared with this
  // same text, so the service has to keep the order and case of the parameters.
  const std::string path = "/catalog/search/?q=MIDNIGHT&per_page=4";
  const Answer second = get(path + "&page=2", {bearer()});
  ASSERT_EQ(second.status, 200);
  // 15 matches at 4 a page make 4 pages, the last with 3. That is why page 4 below has a null next
  // link and page 5 is a 404.
  EXPECT_NE(second.body.find("\"count\":15,\"per_page\":4,\"page\":\"2/4\""), std::string::npos)
      << second.body;
  EXPECT_EQ(member(second.body, "previous"), service_->base_url() + path + "&page=1");
  const std::string next = member(second.body, "next");
  EXPECT_EQ(next, service_->base_url() + path + "&page=3");

  // The link is already a full URL, so it goes to fetch directly; get would put base_url in front
  // of it again.
  const Answer third = fetch(service_->ca_file(), {next, {bearer()}});
  EXPECT_NE(third.body.find("\"page\":\"3/4\""), std::string::npos) << third.body;
  const Answer last = get(path + "&page=4", {bearer()});
  EXPECT_NE(last.body.find("\"next\":null"), std::string::npos) << last.body;
  EXPECT_EQ(get(path + "&page=5", {bearer()}).status, 404);
  EXPECT_EQ(get(path).status, 401);
}

TEST_F(DevServiceTest, CloseAfterFaultCutsTheBodyOfAFullyAnnouncedAnswer) {
  Fault fault;
  fault.close_after = 1000;
  // One request uses the fault up, so the second download below must arrive whole.
  fault.remaining = 1;
  // Faults are set on the path with its "/v4", while get takes the path below base_url, which
  // already contains it.
  service_->set_fault("/v4/audio/", fault);
  const int64_t length = DevService::audio_length(kBenchTrack5MB);

  const Answer cut = get("/audio/" + std::to_string(kBenchTrack5MB));
  // The announced length is the full one but only 1000 bytes follow, so libcurl reports a failed
  // transfer. The headers and body were collected as they arrived, so they can still be checked.
  EXPECT_NE(cut.transport, CURLE_OK);
  EXPECT_TRUE(cut.has_header_line("Content-Length: " + std::to_string(length)));
  EXPECT_EQ(cut.body, DevService::audio_bytes(kBenchTrack5MB, 0, 1000));

  const Answer whole = get("/audio/" + std::to_string(kBenchTrack5MB));
  EXPECT_EQ(whole.transport, CURLE_OK) << "the fault was for one request only";
  EXPECT_EQ(static_cast<int64_t>(whole.body.size()), length);
}

TEST_F(DevServiceTest, DripFaultLetsTheWholeBodyOutOneByteAtATime) {
  constexpr int kIntervalMs = 20;
  constexpr int64_t kLength = 30;
  Fault fault;
  fault.drip_interval_ms = kIntervalMs;
  fault.remaining = 1;
  service_->set_fault("/v4/_test/bytes/", fault);

  // The measured time also covers connecting and the TLS handshake. That can only lengthen it, so
  // the lower bound still holds: 30 bytes have 29 pauses of 20 ms, at least 580 ms.
  const auto start = std::chrono::steady_clock::now();
  const Answer dripped = get("/_test/bytes/" + std::to_string(kLength));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(dripped.transport, CURLE_OK);
  EXPECT_TRUE(dripped.has_header_line("Content-Length: " + std::to_string(kLength)));
  EXPECT_EQ(dripped.body, DevService::audio_bytes(kTestBytesSeed, 0, kLength));
  // A lower bound only: the pauses between the bytes all happened.
  EXPECT_GE(took, std::chrono::milliseconds(kIntervalMs * (kLength - 1)));
}

TEST_F(DevServiceTest, DripEndsWhenTheClientHangsUp) {
  Fault fault;
  // With a minute between bytes, the service is inside its first pause when the client gives up
  // after 300 ms.
  fault.drip_interval_ms = 60'000;
  service_->set_fault("/v4/_test/bytes/", fault);

  // The two empty braces leave the headers and the form unset, so this stays a GET; 300 is
  // timeout_ms.
  const Answer abandoned = fetch(service_->ca_file(), {url("/_test/bytes/100"), {}, {}, 300});
  EXPECT_EQ(abandoned.transport, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(abandoned.body, DevService::audio_bytes(kTestBytesSeed, 0, 1)) << "the first byte";
  // The service learns of the hang-up a little after the client has left, hence the polling. The
  // limit of 5 seconds is far below the drip interval, so a service that only noticed at its next
  // byte would fail.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (service_->open_connections() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(service_->open_connections(), 0u) << "the answer thread still drips";
}

TEST_F(DevServiceTest, AudioAnswerHoldsTheBytesOfAudioBytes) {
  const int64_t track = kFirstCatalogTrack + 17;
  const int64_t length = DevService::audio_length(track);
  // Keeps the track long enough for every range below, the furthest fixed one ending at byte 2051,
  // and for a body that libcurl delivers in many pieces.
  ASSERT_GT(length, 200'000);
  const std::string whole = DevService::audio_bytes(track, 0, length);

  const Answer answer = get("/audio/" + std::to_string(track));
  ASSERT_EQ(answer.status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of over 200,000
  // bytes.
  EXPECT_TRUE(answer.body == whole);

  // Ranges that start and end inside a word give the same bytes as the whole.
  for (const auto& [offset, size] : std::vector<std::pair<int64_t, int64_t>>{
           {0, 1}, {3, 5}, {7, 9}, {8, 8}, {1021, 1030}, {length - 3, 3}}) {
    // For example {7, 9} must equal bytes 7 to 15 of the whole, and {length - 3, 3} its last
    // three.
    EXPECT_TRUE(DevService::audio_bytes(track, offset, size) == whole.substr(offset, size))
        << offset << "+" << size;
  }
  // Neighbouring tracks must differ, or serving the wrong track would go unnoticed.
  EXPECT_NE(DevService::audio_bytes(track + 1, 0, 64), whole.substr(0, 64));
  EXPECT_EQ(DevService::audio_length(kBenchTrack50MB), kBenchTrack50MBLength);
  EXPECT_EQ(DevService::audio_length(kLastCatalogTrack + 1), 0);
}

TEST_F(DevServiceTest, RequestsAreRecordedAsSentWithHeadersInOrder) {
  // The headers are sent out of alphabetical order and the query holds an escape, so a service
  // that sorted the one or decoded the other would fail below.
  const Answer echo = get("/_test/echo?b=x%20y&a=1", {"X-Second: 2", "X-First: 1"});
  ASSERT_EQ(echo.status, 200);
  EXPECT_NE(echo.body.find("[\"X-Second\",\"2\"],[\"X-First\",\"1\"]"), std::string::npos)
      << echo.body;

  const std::vector<ReceivedRequest> requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v4/_test/echo");
  EXPECT_EQ(requests[0].query, "b=x%20y&a=1");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) {
    names.push_back(name);
  }
  // libcurl adds Host and Accept itself, ahead of the request's own headers. It sends no
  // User-Agent unless told to, so a new option in perform could change this list.
  const std::vector<std::string> expected = {"Host", "Accept", "X-Second", "X-First"};
  EXPECT_EQ(names, expected);
}

TEST_F(DevServiceTest, RefusedConnectionsComeBackOnTheSamePort) {
  const int port = service_->port();
  service_->set_refuse_connections(true);
  // get opens a new connection each time, so this request cannot slip through on one made before
  // the refusal.
  EXPECT_EQ(get("/_test/status/200").transport, CURLE_COULDNT_CONNECT);
  service_->set_refuse_connections(false);
  EXPECT_EQ(service_->port(), port);
  EXPECT_EQ(get("/_test/status/200").status, 200);
}

TEST_F(DevServiceTest, CertificateServesBothLoopbackNamesAndSurvivesARestart) {
  // Written out by hand to choose the host name, as url() would use the one in base_url. libcurl
  // checks the certificate against the name in the URL, so a 200 shows that it covers localhost.
  const std::string localhost_url =
      "https://localhost:" + std::to_string(service_->port()) + "/v4/_test/status/200";
  EXPECT_EQ(fetch(service_->ca_file(), {localhost_url}).status, 200);

  const auto read = [](const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  };
  const std::string ca = read(service_->ca_file());
  // Destroys the old service first. With the assignment alone, the new one would be constructed on
  // the same state folder while the old one still existed.
  service_.reset();
  service_ = std::make_unique<DevService>(state_dir_.path());
  ASSERT_TRUE(service_->start());
  EXPECT_EQ(read(service_->ca_file()), ca) << "a client that trusts the CA keeps trusting it";
  EXPECT_EQ(get("/_test/status/200").status, 200);
}

}  // namespace
}  // namespace crateway::devservice
