// Playlists against scripted answers: what each list answer does to the copies in the user's
// "pl" folder, which failures the copies answer for, the worker's list refresh, and the upkeep's
// pause for an answer that does not come (on the driven clock). The live-service suite
// (playlist_test) follows the same rules through the entry points and the worker's ticks.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/playlist_copies.h"
#include "catalog/playlists.h"
#include "crateway/crateway.h"
#include "net/transport_code.h"
#include "os/files.h"
#include "support/manual_clock.h"
#include "support/scripted_client.h"

namespace crateway::testing {
namespace {

constexpr int64_t kUser = 5150;

void* tag(int n) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(n));
}

// A playlist of a list answer; an empty updated_on leaves the member out.
std::string playlist(int64_t id, const std::string& updated_on) {
  std::string text = R"({"id":)" + std::to_string(id) + R"(,"name":"crate)";
  if (!updated_on.empty()) {
    text += R"(","updated_on":")" + updated_on;
  }
  return text + "\"}";
}

// Joins ready-made JSON objects in the order given, with commas only between them; no playlists
// give "[]".
std::string list_of(const std::vector<std::string>& playlists) {
  std::string text = "[";
  for (size_t i = 0; i < playlists.size(); ++i) {
    text += (i > 0 ? "," : "") + playlists[i];
  }
  return text + "]";
}

// Wraps a results array in the page around it. The count is the caller's and is not derived from
// the array, so a test can tell the count member from the number of entries.
std::string page_of(const std::string& results, int count) {
  return R"({"count":)" + std::to_string(count) + R"(,"per_page":100,"results":)" + results + "}";
}

// The same day one hour apart, so swapping the two between the stored and the new list turns a
// later update into an earlier one.
const std::string kTen = "2026-11-01T10:00:00";
const std::string kEleven = "2026-11-01T11:00:00";

// Gives each test its own client, network script and playlists folder. Tests prepare the folder,
// script the answers, start a request, call settle() and then compare the folder and what the host
// received.
class PlaylistAnswers : public ::testing::Test {
 protected:
  // folder() dereferences playlists_folder without a check, so the helpers that read or write
  // copies rely on this login having run first.
  void SetUp() override { client_.log_in(kUser); }

  ScriptedNetwork& network() { return client_.network(); }
  ClientState& state() { return client_.state(); }
  std::string folder() { return *state().user.playlists_folder; }

  // An empty text makes a placeholder: a file that exists with no bytes, which stands for a
  // playlist still to be fetched. That differs from having no file at all, which a test gets by
  // not calling this.
  void write_copy(const std::string& name, const std::string& text) {
    if (text.empty()) {
      os::create_empty_file(os::join_path(folder(), name));
    } else {
      os::write_text_file(folder(), name, text);
    }
  }

  // The folder's files by name, each with its text ("" for an empty file).
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> found;
    for (const std::string& name : os::list_files(folder())) {
      found[name] = os::read_text_file(folder(), name).value_or("");
    }
    return found;
  }

  ScriptedClient client_;
};

// One row is the folder before an answer, the list in that answer and the folder afterwards. The
// copies leave out "playlists.txt", which the test adds to its expectation itself.
struct ReconcileCase {
  const char* name;
  std::optional<std::string> stored_list;  // "playlists.txt" before, if any
  std::map<std::string, std::string> copies_before;
  std::string new_list;
  std::map<std::string, std::string> copies_after;  // "" for a placeholder
};

// GoogleTest finds this overload through the type's namespace and prints the case name; without it
// a failure would show the struct as raw bytes.
void PrintTo(const ReconcileCase& test, std::ostream* out) {
  *out << test.name;
}

// Only a later date empties a copy: "[9]" stored at 10:00 becomes "" when the list says 11:00, but
// stays "[9]" when 11:00 goes back to 10:00. A dated playlist the stored list does not name is
// emptied too, as nothing shows how old its copy is. An undated one keeps a copy it has and gets
// no placeholder. The string id "7" is not an integer, so 7.txt is dropped as if unlisted.
const ReconcileCase kReconcileCases[] = {
    {"NewPlaylistGetsAPlaceholder", "[]", {}, list_of({playlist(1, kTen)}), {{"1.txt", ""}}},
    {"LaterUpdateReplacesTheCopy",
     list_of({playlist(1, kTen)}),
     {{"1.txt", "[9]"}},
     list_of({playlist(1, kEleven)}),
     {{"1.txt", ""}}},
    {"UnchangedUpdateKeepsTheCopy",
     list_of({playlist(1, kTen)}),
     {{"1.txt", "[9]"}},
     list_of({playlist(1, kTen)}),
     {{"1.txt", "[9]"}}},
    {"EarlierUpdateKeepsTheCopy",
     list_of({playlist(1, kEleven)}),
     {{"1.txt", "[9]"}},
     list_of({playlist(1, kTen)}),
     {{"1.txt", "[9]"}}},
    {"DateWithoutTimeIsMidnight",
     list_of({playlist(1, "2026-11-01T00:00:00")}),
     {{"1.txt", "[9]"}},
     list_of({playlist(1, "2026-11-01")}),
     {{"1.txt", "[9]"}}},
    {"RemovedPlaylistLosesItsCopy",
     list_of({playlist(1, kTen), playlist(2, kTen)}),
     {{"1.txt", "[9]"}, {"2.txt", "[8]"}},
     list_of({playlist(1, kTen)}),
     {{"1.txt", "[9]"}}},
    {"CopyTheOldListDidNotNameIsFetchedAgain",
     list_of({playlist(1, kTen)}),
     {{"1.txt", "[9]"}, {"2.txt", "[8]"}},
     list_of({playlist(1, kTen), playlist(2, kTen)}),
     {{"1.txt", "[9]"}, {"2.txt", ""}}},
    {"LostListFileMakesEveryDatedCopyAPlaceholder",
     std::nullopt,
     {{"1.txt", "[9]"}, {"5.txt", "[7]"}},
     list_of({playlist(1, kTen), playlist(5, "")}),
     {{"1.txt", ""}, {"5.txt", "[7]"}}},
    {"UndatedPlaylistGetsNoPlaceholder", "[]", {}, list_of({playlist(5, "")}), {}},
    {"EntryWithoutAnIntegerIdCountsForNothing",
     "[]",
     {{"7.txt", "[6]"}},
     R"([{"id":"7","updated_on":"2026-11-01"},{"name":"no id"}])",
     {}},
};

class ListAnswer : public PlaylistAnswers, public ::testing::WithParamInterface<ReconcileCase> {};

TEST_P(ListAnswer, BringsTheCopiesInLineAndReachesTheHost) {
  const ReconcileCase& test = GetParam();
  // A case without a stored list must leave the file missing; passing "" to write_copy would
  // create an empty one instead.
  if (test.stored_list) {
    write_copy(kPlaylistListFile, *test.stored_list);
  }
  for (const auto& [name, text] : test.copies_before) {
    write_copy(name, text);
  }
  // No case lists three playlists, so a count of 3 in the result can only come from the page's
  // count member.
  const std::string body = page_of(test.new_list, 3);
  network().script("GET", "/my/playlists/?per_page=100", ScriptedAnswer::ok(body));
  get_playlist(state(), ScriptedClient::result_function(), tag(1), kPlaylistListId);
  ASSERT_TRUE(client_.settle());

  std::map<std::string, std::string> expected = test.copies_after;
  // The stored list is the answer's results array character for character, without the page around
  // it. Comparing whole maps also catches a file that should have been deleted.
  expected[kPlaylistListFile] = test.new_list;
  EXPECT_EQ(files(), expected);
  const std::vector<QueryResult> results = client_.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, CRATEWAY_RESULT_OK);
  EXPECT_NE(results[0].request, nullptr);
  EXPECT_EQ(results[0].text, body);
  EXPECT_EQ(results[0].results, test.new_list);
  EXPECT_EQ(results[0].count, 3);
  // The expected value is the count of 3, not the 100 that the body gives as per_page.
  EXPECT_EQ(results[0].per_page, 3);
}

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Reconciliation, ListAnswer, ::testing::ValuesIn(kReconcileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaylistAnswers, PlaylistAnswerFillsItsPlaceholderAndBothAskForOnePageOfAHundred) {
  const std::string tracks = R"([{"id":1},{"id":2}])";
  network().script("GET", "/my/playlists/?",
                   ScriptedAnswer::ok(page_of(list_of({playlist(77, kTen)}), 1)));
  network().script("GET", "/my/playlists/77/", ScriptedAnswer::ok(page_of(tracks, 2)));
  // The list has to settle before playlist 77 is asked for: its answer creates the empty 77.txt
  // that the second answer then fills.
  get_playlist(state(), ScriptedClient::result_function(), tag(1), kPlaylistListId);
  ASSERT_TRUE(client_.settle());
  EXPECT_EQ(files()["77.txt"], "");
  get_playlist(state(), ScriptedClient::result_function(), tag(2), 77);
  ASSERT_TRUE(client_.settle());
  const std::vector<RecordedRequest> requests = network().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/my/playlists/?per_page=100");
  EXPECT_EQ(requests[1].target, "/my/playlists/77/tracks/?per_page=100");
  EXPECT_EQ(files()["77.txt"], tracks);
}

// An absent copy means no file, while "" means a placeholder. When served is true, code and text
// are not looked at and hold fillers.
struct FailedAnswerCase {
  const char* name;
  ScriptedAnswer answer;
  std::optional<std::string> copy;  // the playlist's file before, if any
  bool served;                      // from the copy
  int32_t code;                     // otherwise
  std::optional<std::string> text;
};

void PrintTo(const FailedAnswerCase& test, std::ostream* out) {
  *out << test.name;
}

// A copy answers for a 404, a 500, a lost network and a body that is not JSON alike. It must
// itself hold JSON: a placeholder or the cut-off "[1,2" lets the failure through. Then a 404 keeps
// its own code, a 500 and a lost network both become a connection result, and an unparsable body
// is handed over as the text.
const FailedAnswerCase kFailedAnswers[] = {
    {"NotFoundWithACopy", ScriptedAnswer::http(404), "[1,2,3]", true, 0, std::nullopt},
    {"ServerErrorWithACopy", ScriptedAnswer::http(500), "[1,2,3]", true, 0, std::nullopt},
    {"NoNetworkWithACopy", ScriptedAnswer::transport(kTransportSocketError), "[1,2,3]", true, 0,
     std::nullopt},
    {"NotJsonWithACopy", ScriptedAnswer::ok("<html>"), "[1,2,3]", true, 0, std::nullopt},
    {"NotFoundWithoutACopy", ScriptedAnswer::http(404), std::nullopt, false,
     CRATEWAY_RESULT_NOT_FOUND, std::string("404 Not Found")},
    {"NoNetworkBesideAPlaceholder", ScriptedAnswer::transport(kTransportSocketError), "", false,
     CRATEWAY_RESULT_CONNECTION, std::nullopt},
    {"ServerErrorBesideACopyThatIsNotJson", ScriptedAnswer::http(500), "[1,2", false,
     CRATEWAY_RESULT_CONNECTION, std::nullopt},
    {"NotJsonWithoutACopy", ScriptedAnswer::ok("<html>"), std::nullopt, false,
     CRATEWAY_RESULT_OUT_OF_MEMORY, std::string("<html>")},
};

class FailedPlaylistAnswer : public PlaylistAnswers,
                             public ::testing::WithParamInterface<FailedAnswerCase> {};

TEST_P(FailedPlaylistAnswer, IsAnsweredFromTheCopyWhenThereIsOne) {
  const FailedAnswerCase& test = GetParam();
  // This tests for presence, not content, so a copy of "" still gets its placeholder written.
  if (test.copy) {
    write_copy("42.txt", *test.copy);
  }
  network().script("GET", "/my/playlists/42/", test.answer);
  get_playlist(state(), ScriptedClient::result_function(), tag(1), 42);
  ASSERT_TRUE(client_.settle());
  const std::vector<QueryResult> results = client_.results();
  ASSERT_EQ(results.size(), 1u);
  const QueryResult& result = results[0];
  if (test.served) {
    EXPECT_EQ(result.code, CRATEWAY_RESULT_OK);
    // A null request tells a result made from the copy apart from one that a request's answer
    // produced.
    EXPECT_EQ(result.request, nullptr);
    EXPECT_EQ(result.text, test.copy);
    EXPECT_EQ(result.results, test.copy);
    // Every served case holds "[1,2,3]", so the count is the array's length. The file keeps no
    // page data, and the whole array is reported as page 1 of 1.
    EXPECT_EQ(result.count, 3);
    EXPECT_EQ(result.per_page, 3);
    EXPECT_EQ(result.page, 1);
    EXPECT_EQ(result.pages, 1);
  } else {
    EXPECT_EQ(result.code, test.code);
    EXPECT_NE(result.request, nullptr);
    EXPECT_EQ(result.text, test.text);
    EXPECT_FALSE(result.results);
  }
  // A failure never touches the copy.
  EXPECT_EQ(os::is_regular_file(os::join_path(folder(), "42.txt")), test.copy.has_value());
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedPlaylistAnswer, ::testing::ValuesIn(kFailedAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

struct ListRefreshCase {
  const char* name;
  ScriptedAnswer answer;
  // Covers both effects at once: the list file written and a placeholder made for playlist 3.
  bool reconciled;
  bool refresh_grant_sent;
};

void PrintTo(const ListRefreshCase& test, std::ostream* out) {
  *out << test.name;
}

// The list without a count has a valid, dated entry and is still ignored, so the page's count is
// what makes an answer usable. A 401 changes no file either, but sends a token request.
const ListRefreshCase kListRefreshes[] = {
    {"PagedList", ScriptedAnswer::ok(page_of(list_of({playlist(3, kTen)}), 1)), true, false},
    {"ListWithoutCount", ScriptedAnswer::ok(R"({"results":[{"id":3,"updated_on":"2026-11-01"}]})"),
     false, false},
    {"NotJson", ScriptedAnswer::ok("<html>"), false, false},
    {"ServerError", ScriptedAnswer::http(500), false, false},
    {"ExpiredToken", ScriptedAnswer::http(401), false, true},
};

class WorkersListRefresh : public PlaylistAnswers,
                           public ::testing::WithParamInterface<ListRefreshCase> {};

TEST_P(WorkersListRefresh, ReconcilesOnlyAPagedListAndTellsTheHostNothing) {
  network().script("GET", "/my/playlists/", GetParam().answer);
  {
    // send_playlist_list_refresh is called with the client's lock held, unlike get_playlist and
    // playlist_upkeep. The block ends before settle(), so the answer is handled with the lock
    // released.
    const ClientLock lock(state().lock.mutex);
    send_playlist_list_refresh(state());
  }
  ASSERT_TRUE(client_.settle());
  const std::map<std::string, std::string> after = files();
  EXPECT_EQ(after.count(kPlaylistListFile), GetParam().reconciled ? 1u : 0u);
  EXPECT_EQ(after.count("3.txt"), GetParam().reconciled ? 1u : 0u);
  const std::vector<RecordedRequest> requests = network().requests();
  ASSERT_EQ(requests.size(), GetParam().refresh_grant_sent ? 2u : 1u);
  if (GetParam().refresh_grant_sent) {
    // No script answers the token request, so the case ends with it sent and shows nothing of what
    // a granted token would lead to.
    EXPECT_EQ(requests[1].target, "/auth/o/token/");
  }
  EXPECT_TRUE(client_.results().empty());
  EXPECT_TRUE(client_.statuses().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, WorkersListRefresh, ::testing::ValuesIn(kListRefreshes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaylistAnswers, UpkeepWaitsFortySecondsForAnAnswerThatDoesNotComeAndNoLongerForOneThatDid) {
  // Must exist before the first upkeep, so that the pause starts and ends on driven time.
  ManualClockScope clock;
  write_copy("11.txt", "");
  write_copy("12.txt", "");
  playlist_upkeep(state());
  ASSERT_TRUE(client_.settle());
  // Two placeholders wait but one upkeep sends a single request. Nothing is scripted, so it stays
  // open while settle() still returns.
  ASSERT_EQ(network().requests().size(), 1u);
  // Remembered rather than assumed, so the test does not depend on whether 11 or 12 is taken
  // first.
  const std::string first = network().requests()[0].target;

  clock->advance(39000);
  playlist_upkeep(state());
  ASSERT_TRUE(client_.settle());
  EXPECT_EQ(network().requests().size(), 1u) << "fetched again before the pause was over";

  // 39000 + 1000 ms reaches exactly 40 seconds, at which the upkeep may send again.
  clock->advance(1000);
  playlist_upkeep(state());
  ASSERT_TRUE(client_.settle());
  ASSERT_EQ(network().requests().size(), 2u);
  EXPECT_EQ(network().requests()[1].target, first) << "the placeholder is still the first";

  // The numbers are positions in requests(): 0 is the first fetch and 1 its repeat for the same
  // playlist. Both are answered so that neither is still open at the next upkeep.
  network().answer(0, ScriptedAnswer::ok(page_of("[1]", 1)));
  network().answer(1, ScriptedAnswer::ok(page_of("[1]", 1)));
  ASSERT_TRUE(client_.settle());
  // The answer ended the pause: the other placeholder goes out in the same second.
  playlist_upkeep(state());
  ASSERT_TRUE(client_.settle());
  ASSERT_EQ(network().requests().size(), 3u);
  EXPECT_NE(network().requests()[2].target, first);
  EXPECT_TRUE(client_.results().empty()) << "the upkeep's answers are not the host's";
}

}  // namespace
}  // namespace crateway::testing
