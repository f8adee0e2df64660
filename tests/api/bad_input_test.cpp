// What a careless or hostile host can pass to the thirteen C functions: null pointers for every
// pointer argument, negative and huge lengths, counts and positions, slots outside 0..3, handles
// the library never made or has already closed, null entries inside the query's name and value
// arrays, and unknown methods, playlist kinds and locker actions. Each call must give its
// documented result and leave the library working; the cases are tables, run first against
// slots without a client (where well-formed calls are answered "no client" as well) and then
// against a logged-in client of the in-process service.
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crateway/crateway.h"
#include "devservice/dev_service.h"
#include "host_harness/host_login.h"
#include "host_harness/host_recorder.h"
#include "host_harness/linked_plugin.h"
#include "host_harness/temp_folder.h"
#include "support/logged_in_test.h"
#include "support/manual_clock.h"

namespace crateway::testing {
namespace {

using harness::HostRecorder;
using harness::ResultEvent;
using harness::TrackEvent;

// Both slot numbers lie inside 0..3, so the range check passes for either. They differ so that the
// tests without a client never meet the client that the fixture logs in on slot 0.
constexpr int32_t kSlot = 0;
constexpr int32_t kEmptySlot = 3;
constexpr int64_t kTrack = devservice::kFirstCatalogTrack;
// Expected values for calls that return a pointer. The address itself cannot be known in advance,
// so a table row can only say whether there was one.
constexpr int64_t kNull = 0;
constexpr int64_t kHandle = 1;  // any non-null pointer

const char* const kClientId = "bad-input-client-id-0123456789abcdef";

// A pointer result as kNull or kHandle, so one table holds integer and pointer results.
int64_t pointer_result(const void* pointer) {
  // Any address becomes 1 and null becomes 0, which lets a row compare the outcome with a
  // constant. The handle is not kept, so a row that goes through here cannot close or free what it
  // received.
  return pointer == nullptr ? kNull : kHandle;
}

// A function with no result counts as 0 once it has returned.
int64_t no_result(const std::function<void()>& call) {
  // The 0 is reached only when the call comes back. A row built on this therefore checks that the
  // function returns at all, and its comparison cannot fail for any other reason.
  call();
  return 0;
}

// One row of a table. The call is stored as a closure and runs only when the table is walked, so
// building a table touches no slot. The text names the row when its result differs from the
// expected one.
struct BadInput {
  std::string what;
  std::function<int64_t()> call;
  int64_t expected;
};

// Rows run in table order on the same slot, so a row sees whatever state the earlier ones left.
// EXPECT_EQ, unlike ASSERT_EQ, lets the walk go on after a mismatch, and one run lists every row
// that differs.
void expect_documented_results(const std::vector<BadInput>& cases) {
  for (const BadInput& input : cases) {
    EXPECT_EQ(input.call(), input.expected) << input.what;
  }
}

// A live object of another type lends its address: the pointer is not null and cannot equal a
// handle that crateway_opentrack returned, because this int occupies that address for the whole
// run.
int not_a_reader_object = 0;
crateway_reader* const kUnknownReader = reinterpret_cast<crateway_reader*>(&not_a_reader_object);
// Shared by the reads of all the tests. Rows that ask for INT32_MAX bytes into these 64 start at
// most 10 bytes before the track's end or beyond it, so 10 bytes is the most they may deliver. A
// new row with a large count must keep to that.
uint8_t buffer[64];
// Reads need somewhere to put their end flag. The tests here pass its address and do not look at
// the value.
uint8_t end_flag = 0;

const char* const kNames[] = {"q", "per_page"};
const char* const kValues[] = {"bass", "5"};
// The null name comes second and the null value comes first, so a check that stops after one entry
// would miss one of the two. Each array is paired with a complete partner, which leaves the null
// as the only reason for a refusal.
const char* const kNamesWithNull[] = {"q", nullptr};
const char* const kValuesWithNull[] = {nullptr, "5"};
const char* const kInjectedName[] = {"X-Note"};
// Copied unchanged into an HTTP request, the line break would end the X-Note header and the rest
// of the text would be read as a header of its own.
const char* const kInjectedValue[] = {"a\r\nAuthorization: Bearer stolen"};

// Every entry point with a slot outside 0..3 and, on a slot without client, with null and
// out-of-range arguments and with well-formed ones.
std::vector<BadInput> cases_without_client(const std::string& folder) {
  const std::vector<uint8_t> key = harness::fixed_key_block();
  const int32_t key_length = static_cast<int32_t>(key.size());
  const char* data = folder.c_str();
  std::vector<BadInput> cases;
  // -1 and 4 are the nearest values outside 0..3, and the extremes catch a check that narrows the
  // number or calculates with it first. Thirteen functions at five slots give 65 rows.
  for (const int32_t slot : {-1, 4, 1000, INT32_MAX, INT32_MIN}) {
    const std::string at = " at slot " + std::to_string(slot);
    // Functions with an integer result report the bad slot with this code. Those that return a
    // pointer can only answer null, and those without a result must simply return.
    const auto bad = CRATEWAY_BAD_ARGUMENT;
    cases.push_back({"setCallbacks" + at,
                     [=] { return crateway_setCallbacks(slot, nullptr, nullptr, nullptr); }, bad});
    cases.push_back(
        {"init" + at,
         [=] { return crateway_init(slot, kClientId, "r", key.data(), key_length, "u", data); },
         bad});
    cases.push_back({"login" + at, [=] { return crateway_login(slot, "code"); }, bad});
    cases.push_back({"logout" + at, [=] { return crateway_logout(slot); }, bad});
    cases.push_back({"close" + at, [=] { return no_result([=] { crateway_close(slot); }); }, 0});
    cases.push_back({"query" + at,
                     [=] {
                       return pointer_result(crateway_query(slot, "/x", nullptr, 0, nullptr,
                                                            nullptr, 0, nullptr, nullptr, 0,
                                                            nullptr));
                     },
                     kNull});
    cases.push_back(
        {"get_playlist" + at, [=] { return crateway_get_playlist(slot, 0, 0, nullptr); }, bad});
    cases.push_back({"opentrack" + at,
                     [=] { return pointer_result(crateway_opentrack(slot, kTrack, nullptr)); },
                     kNull});
    cases.push_back(
        {"track_addref" + at, [=] { return crateway_track_addref(slot, kUnknownReader); }, bad});
    // The handle is unknown as well, yet the expected answer is the one for a bad argument: the
    // slot is judged before the handle is looked up.
    cases.push_back(
        {"readtrack" + at,
         [=] { return crateway_readtrack(slot, kUnknownReader, buffer, 0, 16, &end_flag); }, bad});
    cases.push_back({"closetrack" + at,
                     [=] { return no_result([=] { crateway_closetrack(slot, kUnknownReader); }); },
                     0});
    cases.push_back(
        {"reportPosition" + at, [=] { return crateway_reportPosition(slot, kTrack, 0); }, bad});
    cases.push_back(
        {"offline" + at, [=] { return crateway_offline(slot, kTrack, 1, nullptr); }, bad});
  }

  const int32_t s = kEmptySlot;
  const auto none = CRATEWAY_NO_CLIENT;
  const auto bad = CRATEWAY_BAD_ARGUMENT;
  // Returns a call for later, not a result. Each row built with it must be refused: an init that
  // succeeded would leave a client in the slot, and the rows further down that expect "no client"
  // would then fail.
  auto init = [=](const char* client_id, const char* reserved, const uint8_t* key_block,
                  int32_t length, const char* redirect, const char* folder_text) {
    return [=] {
      return crateway_init(s, client_id, reserved, key_block, length, redirect, folder_text);
    };
  };
  cases.push_back(
      {"init with null client id", init(nullptr, "r", key.data(), key_length, "u", data), bad});
  cases.push_back({"init with null reserved text",
                   init(kClientId, nullptr, key.data(), key_length, "u", data), bad});
  cases.push_back({"init with null redirect uri",
                   init(kClientId, "r", key.data(), key_length, nullptr, data), bad});
  cases.push_back({"init with null data folder",
                   init(kClientId, "r", key.data(), key_length, "u", nullptr), bad});
  cases.push_back({"init with null key block of 400 bytes",
                   init(kClientId, "r", nullptr, 400, "u", data), bad});
  cases.push_back({"init with null key block of INT32_MAX bytes",
                   init(kClientId, "r", nullptr, INT32_MAX, "u", data), bad});
  // Converted to an unsigned size, -1 would become an enormous length. The sign has to be checked
  // before any such conversion.
  cases.push_back(
      {"init with key block length -1", init(kClientId, "r", key.data(), -1, "u", data), bad});
  cases.push_back({"init with key block length INT32_MIN",
                   init(kClientId, "r", key.data(), INT32_MIN, "u", data), bad});
  cases.push_back(
      {"init with every pointer null", init(nullptr, nullptr, nullptr, 0, nullptr, nullptr), bad});
  // Null callbacks are accepted. Success is reported as the slot number, so the expected value is
  // 3 here and not a result code.
  cases.push_back({"setCallbacks with null callbacks",
                   [=] { return crateway_setCallbacks(s, nullptr, nullptr, nullptr); }, s});
  // In a slot without a client the missing client is reported ahead of the null argument.
  cases.push_back({"login with null code", [=] { return crateway_login(s, nullptr); }, none});
  // The counts promise INT32_MAX entries in arrays that are null, so following any count would
  // read through a null pointer.
  cases.push_back({"query with every pointer null and huge counts",
                   [=] {
                     return pointer_result(crateway_query(s, nullptr, nullptr, INT32_MAX, nullptr,
                                                          nullptr, INT32_MAX, nullptr, nullptr,
                                                          INT32_MAX, nullptr));
                   },
                   kNull});
  cases.push_back({"get_playlist with unknown kind",
                   [=] { return crateway_get_playlist(s, 77, -1, nullptr); }, none});
  cases.push_back({"opentrack of track id -1",
                   [=] { return pointer_result(crateway_opentrack(s, -1, nullptr)); }, kNull});
  // This call answers "not found" where its neighbours answer "no client": an unknown handle is
  // reported as such even when the slot is empty.
  cases.push_back({"track_addref of an unknown handle",
                   [=] { return crateway_track_addref(s, kUnknownReader); }, CRATEWAY_NOT_FOUND});
  // The same null buffer and negative numbers give a bad argument once a client is logged in.
  // Without one, the empty slot decides the answer first.
  cases.push_back({"readtrack with every pointer null and negative numbers",
                   [=] { return crateway_readtrack(s, nullptr, nullptr, -1, -1, nullptr); }, none});
  cases.push_back({"closetrack of null",
                   [=] { return no_result([=] { crateway_closetrack(s, nullptr); }); }, 0});
  cases.push_back({"reportPosition with position INT32_MIN",
                   [=] { return crateway_reportPosition(s, INT64_MIN, INT32_MIN); }, none});
  cases.push_back({"offline with unknown action",
                   [=] { return crateway_offline(s, kTrack, -9, nullptr); }, none});

  // These arguments would suit a logged-in client, so the results below come from the empty slot
  // alone.
  cases.push_back({"login with a code", [=] { return crateway_login(s, "code"); }, none});
  cases.push_back({"query of a catalogue path",
                   [=] {
                     return pointer_result(crateway_query(s, "/catalog/search/", nullptr, 0,
                                                          nullptr, nullptr, 0, nullptr, nullptr, 0,
                                                          nullptr));
                   },
                   kNull});
  cases.push_back({"get_playlist of the playlists",
                   [=] { return crateway_get_playlist(s, CRATEWAY_PLAYLIST_LIST, 0, nullptr); },
                   none});
  cases.push_back({"opentrack of a catalogue track",
                   [=] { return pointer_result(crateway_opentrack(s, kTrack, nullptr)); }, kNull});
  cases.push_back({"readtrack into a buffer",
                   [=] { return crateway_readtrack(s, kUnknownReader, buffer, 0, 4, &end_flag); },
                   none});
  cases.push_back({"reportPosition of a catalogue track",
                   [=] { return crateway_reportPosition(s, kTrack, 0); }, none});
  cases.push_back({"offline addition of a catalogue track",
                   [=] { return crateway_offline(s, kTrack, CRATEWAY_OFFLINE_ADD, nullptr); },
                   none});
  cases.push_back({"closetrack of an unknown handle",
                   [=] { return no_result([=] { crateway_closetrack(s, kUnknownReader); }); }, 0});
  // Closing a slot that has no client must return quietly. The test's final logout shows that the
  // slot is still empty afterwards.
  cases.push_back({"close", [=] { return no_result([=] { crateway_close(s); }); }, 0});
  return cases;
}

TEST(BadInputWithoutClient, EveryEntryPointGivesItsDocumentedResultAndTheSlotStaysEmpty) {
  // The recorder is one instance for the whole process. Events left by an earlier test would
  // otherwise spoil the checks for empty lists at the end.
  HostRecorder::instance().clear();
  HostRecorder::instance().attach(harness::linked_plugin(), kEmptySlot);
  harness::TempFolder data;
  // The rows keep a raw pointer to the folder's text. Building and running them in one expression
  // keeps that text alive even if path() returns a temporary string.
  expect_documented_results(cases_without_client(data.path()));
  // Any row that had made a client in the slot would change this answer, so the call serves as the
  // proof that none did.
  EXPECT_EQ(crateway_logout(kEmptySlot), CRATEWAY_NO_CLIENT);
  EXPECT_TRUE(HostRecorder::instance().statuses().empty());
  EXPECT_TRUE(HostRecorder::instance().results().empty());
  EXPECT_TRUE(HostRecorder::instance().tracks().empty());
}

// Fixture for the rows that need a client: it logs in on slot 0 with a clock that the test moves.
// Its helpers build query rows and open a track that is fully stored.
class BadInputLoggedIn : public LoggedInTest {
 protected:
  BadInputLoggedIn() : LoggedInTest(kSlot, TestClock::driven) {}

  // The clock is moved after the base class has torn down, so clock() must still be usable at that
  // point.
  void TearDown() override {
    LoggedInTest::TearDown();
    clock().advance_in_steps(3000, 100);
  }

  // A query whose handle comes back must be answered, which also frees the handle.
  BadInput answered_query(const std::string& what, int n, int32_t method, const char* const* names,
                          const char* const* values, int32_t count, const char* const* header_names,
                          const char* const* header_values, int32_t header_count,
                          const char* path = "/catalog/search/") {
    // The closure holds only pointers to the arrays and the path, so they must outlive the table.
    // The constants above and string literals do. Each row needs its own n, because the tag is how
    // its answer is found.
    return {what,
            [=] {
              crateway_request* request =
                  crateway_query(kSlot, path, tag(n), method, names, values, count, header_names,
                                 header_values, header_count, nullptr);
              // The row waits for its own answer before the next row starts. Both the tag and the
              // handle must match; the handle is compared as an address and never followed, since
              // the answer has freed it by then.
              const bool answered = recorder()
                                        .wait_result([=](const ResultEvent& e) {
                                          return e.user_data == tag(n) && e.request == request;
                                        })
                                        .has_value();
              // A null handle, or a handle whose answer never arrives, both count as kNull, so the
              // row passes only when the request was made and answered.
              return request != nullptr && answered ? kHandle : kNull;
            },
            kHandle};
  }

  // A refusal shows at once as a null handle, so nothing is waited for. Tag 1 lies outside the 10
  // to 23 of the answered rows, and a stray result could not be taken for one of theirs.
  static BadInput refused_query(const std::string& what, const char* path, const char* const* names,
                                const char* const* values, int32_t count,
                                const char* const* header_names, const char* const* header_values,
                                int32_t header_count) {
    return {
        what,
        [=] {
          return pointer_result(crateway_query(kSlot, path, tag(1), 0, names, values, count,
                                               header_names, header_values, header_count, nullptr));
        },
        kNull};
  }

  // Opens the catalogue's first track and waits until it is stored.
  crateway_reader* open_stored(int n) {
    // The checks are EXPECT and not ASSERT because ASSERT can only be used in a function that
    // returns void. After a failure the reader is still returned and may be null.
    crateway_reader* reader = crateway_opentrack(kSlot, kTrack, tag(n));
    EXPECT_NE(reader, nullptr);
    // Completion must arrive under this call's own tag. That holds for a second open too, when the
    // track is already stored.
    EXPECT_TRUE(recorder()
                    .wait_track([=](const TrackEvent& e) {
                      return e.user_data == tag(n) && e.code == CRATEWAY_LOAD_COMPLETE;
                    })
                    .has_value());
    return reader;
  }
};

TEST_F(BadInputLoggedIn, QueryArgumentsAreRefusedOrIgnoredAsDocumented) {
  // A null entry within the count refuses the query. A count without both arrays, or a negative
  // one, does not: kNamesWithNull with count 2 gives null, while the same array with count -1
  // gives a request that is answered, so its entries were not judged.
  const std::vector<BadInput> cases = {
      refused_query("null path", nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0),
      refused_query("null parameter name", "/x", kNamesWithNull, kValues, 2, nullptr, nullptr, 0),
      refused_query("null parameter value", "/x", kNames, kValuesWithNull, 2, nullptr, nullptr, 0),
      refused_query("null header name", "/x", nullptr, nullptr, 0, kNamesWithNull, kValues, 2),
      refused_query("null header value", "/x", nullptr, nullptr, 0, kNames, kValuesWithNull, 2),
      answered_query("parameter count with null arrays", 10, 0, nullptr, nullptr, 5, nullptr,
                     nullptr, 0),
      answered_query("huge parameter count with null arrays", 11, 0, nullptr, nullptr, INT32_MAX,
                     nullptr, nullptr, 0),
      answered_query("parameter count with only the names", 12, 0, kNames, nullptr, 2, nullptr,
                     nullptr, 0),
      answered_query("parameter count with only the values", 13, 0, nullptr, kValues, 2, nullptr,
                     nullptr, 0),
      answered_query("negative parameter count", 14, 0, kNamesWithNull, kValuesWithNull, -1,
                     nullptr, nullptr, 0),
      answered_query("parameter count INT32_MIN", 15, 0, kNames, kValues, INT32_MIN, nullptr,
                     nullptr, 0),
      answered_query("header count with null arrays", 16, 0, nullptr, nullptr, 0, nullptr, nullptr,
                     INT32_MAX),
      answered_query("negative header count", 17, 0, nullptr, nullptr, 0, kNamesWithNull,
                     kValuesWithNull, -3),
      answered_query("unknown method 5", 18, 5, nullptr, nullptr, 0, nullptr, nullptr, 0),
      answered_query("unknown method INT32_MAX", 19, INT32_MAX, nullptr, nullptr, 0, nullptr,
                     nullptr, 0),
      answered_query("negative method keeps GET", 20, -7, kNames, kValues, 2, nullptr, nullptr, 0),
      answered_query("header value with a line break", 21, 0, nullptr, nullptr, 0, kInjectedName,
                     kInjectedValue, 1),
      answered_query("path with a line break", 22, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                     "/catalog/search/ HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /"),
      answered_query("empty path", 23, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, ""),
  };
  expect_documented_results(cases);
  // An unknown method or a line break in a header or the path never reaches the service; a
  // negative method leaves the request a GET.
  for (const int n : {18, 19, 21, 22}) {
    // The table has already waited for these answers, so this finds the recorded one. Their
    // handles were not null: the failure reaches the host in the result, not from the call.
    auto result =
        recorder().wait_result([=](const ResultEvent& e) { return e.user_data == tag(n); });
    // The optional is read on the next line, so the test must end here when it is empty.
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(result->code, CRATEWAY_RESULT_OK) << n;
  }
  // Tag 20 is the row with method -7, which has to succeed like an ordinary search.
  auto get = recorder().wait_result([](const ResultEvent& e) { return e.user_data == tag(20); });
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->code, CRATEWAY_RESULT_OK);
}

TEST_F(BadInputLoggedIn, TrackArgumentsAndStaleHandlesGiveTheirResultsAndTheTrackStaysReadable) {
  // Two handles on the same track, one of them closed twice. If the extra close took away a share
  // that belongs to the first handle, the reads below would fail. No track is opened after this
  // point, so the closed address cannot return as a live handle.
  crateway_reader* reader = open_stored(1);
  crateway_reader* closed = open_stored(2);
  crateway_closetrack(kSlot, closed);
  crateway_closetrack(kSlot, closed);
  // Positions and counts are int32_t in the C functions. The rows need the exact length to start
  // at the end and 10 bytes before it.
  const int32_t length = static_cast<int32_t>(devservice::DevService::audio_length(kTrack));
  const auto bad = CRATEWAY_BAD_ARGUMENT;
  // Adding position and count in 32 bits would overflow for the largest rows: INT32_MAX - 5 plus
  // INT32_MAX is 4294967289. The read must find the position past the end and give -2 without
  // being misled by such a sum.
  auto read = [=](crateway_reader* handle, uint8_t* into, int32_t position, int32_t count,
                  uint8_t* flag) {
    return [=] { return crateway_readtrack(kSlot, handle, into, position, count, flag); };
  };
  // Reads are judged in steps. Null pointers and negative numbers come first, so a null handle
  // with a null buffer is a bad argument, not -1. Next an unknown, null or closed handle gives -1,
  // then a position at or past the end gives -2. Otherwise the count is cut to what is left: 64
  // bytes asked for at length - 10 give 10. Unknown playlist kinds return OK, unknown locker
  // actions "not found".
  const std::vector<BadInput> cases = {
      {"read into null buffer", read(reader, nullptr, 0, 16, &end_flag), bad},
      {"read with null end flag", read(reader, buffer, 0, 16, nullptr), bad},
      {"read at position -1", read(reader, buffer, -1, 16, &end_flag), bad},
      {"read at position INT32_MIN", read(reader, buffer, INT32_MIN, 16, &end_flag), bad},
      {"read of length -1", read(reader, buffer, 0, -1, &end_flag), bad},
      {"read of length INT32_MIN", read(reader, buffer, 0, INT32_MIN, &end_flag), bad},
      {"read with every pointer null", read(nullptr, nullptr, 0, 16, nullptr), bad},
      {"read of length 0", read(reader, buffer, 0, 0, &end_flag), 0},
      {"read through null handle", read(nullptr, buffer, 0, 16, &end_flag), -1},
      {"read through unknown handle", read(kUnknownReader, buffer, 0, 16, &end_flag), -1},
      {"read through closed handle", read(closed, buffer, 0, 16, &end_flag), -1},
      {"read at position INT32_MAX", read(reader, buffer, INT32_MAX, 16, &end_flag), -2},
      {"read at the end", read(reader, buffer, length, 16, &end_flag), -2},
      {"read across the end", read(reader, buffer, length - 10, 64, &end_flag), 10},
      {"read of INT32_MAX bytes across the end",
       read(reader, buffer, length - 10, INT32_MAX, &end_flag), 10},
      {"read of INT32_MAX bytes at INT32_MAX - 5",
       read(reader, buffer, INT32_MAX - 5, INT32_MAX, &end_flag), -2},
      {"addref of unknown handle", [] { return crateway_track_addref(kSlot, kUnknownReader); },
       CRATEWAY_NOT_FOUND},
      {"addref of closed handle", [=] { return crateway_track_addref(kSlot, closed); },
       CRATEWAY_NOT_FOUND},
      {"close of unknown handle",
       [] { return no_result([] { crateway_closetrack(kSlot, kUnknownReader); }); }, 0},
      {"close of closed handle",
       [=] { return no_result([=] { crateway_closetrack(kSlot, closed); }); }, 0},
      {"position of a track not open", [] { return crateway_reportPosition(kSlot, kTrack + 1, 0); },
       CRATEWAY_NO_CLIENT},
      {"position of track id INT64_MIN",
       [] { return crateway_reportPosition(kSlot, INT64_MIN, 0); }, CRATEWAY_NO_CLIENT},
      {"position INT32_MIN", [] { return crateway_reportPosition(kSlot, kTrack, INT32_MIN); },
       CRATEWAY_OK},
      {"position INT32_MAX", [] { return crateway_reportPosition(kSlot, kTrack, INT32_MAX); },
       CRATEWAY_OK},
      {"playlist kind -1", [] { return crateway_get_playlist(kSlot, -1, 0, tag(30)); },
       CRATEWAY_OK},
      {"playlist kind 3", [] { return crateway_get_playlist(kSlot, 3, 0, tag(30)); }, CRATEWAY_OK},
      {"playlist kind INT32_MAX",
       [] { return crateway_get_playlist(kSlot, INT32_MAX, INT64_MIN, tag(30)); }, CRATEWAY_OK},
      {"locker action -1", [] { return crateway_offline(kSlot, kTrack, -1, tag(31)); },
       CRATEWAY_NOT_FOUND},
      {"locker action 2", [] { return crateway_offline(kSlot, kTrack, 2, tag(31)); },
       CRATEWAY_NOT_FOUND},
      {"locker action INT32_MIN",
       [] { return crateway_offline(kSlot, kTrack, INT32_MIN, tag(31)); }, CRATEWAY_NOT_FOUND},
      {"locker removal of a track never stored",
       [] { return crateway_offline(kSlot, INT64_MAX, 0, tag(31)); }, CRATEWAY_OK},
  };
  expect_documented_results(cases);
  // After all the refused calls the first handle must still deliver bytes from the start of the
  // track.
  EXPECT_GT(crateway_readtrack(kSlot, reader, buffer, 0, sizeof buffer, &end_flag), 0);
  // Tag 30 belongs to the unknown playlist kinds alone. Their calls return OK, so only the absence
  // of a result shows that nothing was done.
  for (const ResultEvent& result : recorder().results()) {
    EXPECT_NE(result.user_data, tag(30)) << "an unknown playlist kind does nothing";
  }
  // Tag 31 is also used by the removal of a track never stored, so that call must report no track
  // event either.
  for (const TrackEvent& track : recorder().tracks()) {
    EXPECT_NE(track.user_data, tag(31)) << "an unknown locker action does nothing";
  }
  // The second close meets a handle released a moment earlier and must do nothing.
  crateway_closetrack(kSlot, reader);
  crateway_closetrack(kSlot, reader);
}

TEST_F(BadInputLoggedIn, TracksOutsideTheCatalogueAreReportedNotServed) {
  for (const int64_t track : {int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX}) {
    // The low three bits give 0 for 0 and INT64_MIN, and 7 for -1 and INT64_MAX, so the tags are
    // 40, 47, 40 and 47. Since they repeat, the wait below compares the track id as well.
    const int n = 40 + static_cast<int>(track & 7);
    crateway_reader* reader = crateway_opentrack(kSlot, track, tag(n));
    // Progress is passed over: the first event with another code is the outcome of the open.
    auto outcome = recorder().wait_track([=](const TrackEvent& e) {
      return e.user_data == tag(n) && e.track_id == track && e.code != CRATEWAY_LOAD_PROGRESS;
    });
    ASSERT_TRUE(outcome.has_value()) << track;
    EXPECT_NE(outcome->code, CRATEWAY_LOAD_COMPLETE) << track;
    uint8_t flag = 0;
    // Whether the open returned a handle or null is left open. Either way no byte may come out; a
    // null handle reads as -1.
    EXPECT_LE(crateway_readtrack(kSlot, reader, buffer, 0, sizeof buffer, &flag), 0) << track;
    crateway_closetrack(kSlot, reader);
    crateway_closetrack(kSlot, reader);
    // Drops this track's events before a later round uses the same tag again.
    recorder().clear();
  }
}

TEST_F(BadInputLoggedIn, SecondInitWithNullArgumentsKeepsTheLogin) {
  // Counted beforehand so that a status reported by the second init would show as a larger number.
  const size_t seen = recorder().statuses().size();
  // An empty slot refuses these very arguments. Here the client that already exists decides the
  // answer, and the arguments do not matter.
  EXPECT_EQ(crateway_init(kSlot, nullptr, nullptr, nullptr, INT32_MIN, nullptr, nullptr),
            CRATEWAY_OK);
  EXPECT_EQ(recorder().statuses().size(), seen) << "a logged-in client has nothing to resume";
  // Opening and fully storing a track shows that the login still works after that init.
  open_stored(1);
  EXPECT_EQ(crateway_login(kSlot, ""), CRATEWAY_OK);
  log_out(kSlot);
  // After logout the client still occupies its slot: the locker calls return OK, where a slot
  // without a client answers "no client". Opening a track, by contrast, now gives null.
  EXPECT_EQ(crateway_offline(kSlot, kTrack, 1, tag(50)), CRATEWAY_OK);
  EXPECT_EQ(crateway_offline(kSlot, kTrack, 0, tag(50)), CRATEWAY_OK);
  EXPECT_EQ(pointer_result(crateway_opentrack(kSlot, kTrack, tag(51))), kNull);
}

}  // namespace
}  // namespace crateway::testing
